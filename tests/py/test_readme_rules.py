"""The rules of readme_test.py on small pages: what it passes, what it
fails, and where it says so."""

import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import readme_test as rt  # noqa: E402


@pytest.mark.parametrize("written, printed, ok", [
    ("5.431", "5.4312", True),        # within half a unit of the 3rd decimal
    ("5.431", "5.4305", True),
    ("5.431", "5.4316", False),
    ("5.431", "5.43", False),         # printed with fewer decimals
    ("46", "46.00", True),
    ("46", "46.5", False),
    ("4.39369336e-002", "4.39369336e-02", True),
    ("4.39369336e-002", "4.39369337e-02", False),
    ("10.99095278997224", "10.990952789975209", True),   # 3e-13 relative
    ("10.99095278997224", "10.990952786431652", False),  # 3e-10 relative
])
def test_numbers_match_to_their_written_decimals(written, printed, ok):
    assert rt.matches(written, printed) is ok


def test_names_and_versions_are_not_numbers():
    assert rt.NUMBER.findall("kappa0 x2 sorvin 0.2.0 -0.5 (10.991, 1) [1e-7") == \
        ["-0.5", "10.991", "1", "1e-7"]


def page(tmp_path, text):
    p = tmp_path / "page.md"
    p.write_text(text)
    return rt.check_page(p)


def test_an_output_block_is_compared_token_for_token(tmp_path):
    good = "```python\nprint(round(2 ** 0.5, 4), 'tube')\n```\n\n```\n1.4142 tube\n```\n"
    assert page(tmp_path, good) == (1, [])
    checked, failures = page(tmp_path, good.replace("1.4142 tube", "1.4143 tube"))
    assert checked == 1 and "wrote '1.4143', printed '1.4142'" in failures[0]
    # A word differs, and a printed line the page leaves out.
    assert page(tmp_path, good.replace("1.4142 tube", "1.4142 exact"))[1]
    assert page(tmp_path, good.replace("print(round", "print(7)\nprint(round"))[1]


def test_trailing_comments_are_checked_only_without_an_output_block(tmp_path):
    code = "```python\nx = 2.5\nx * 2                 # 5.0\nx + 1  # 3.5, not 9\n```\n"
    checked, failures = page(tmp_path, code)
    assert checked == 3
    assert failures == [f"{tmp_path / 'page.md'}:4: 9 is not in the output of its statement"]
    # With an output block the comments are explanations.
    assert page(tmp_path, "```python\nprint(2.5 * 2)  # sqrt(25) 99\n```\n\n```\n5.0\n```\n") \
        == (1, [])


def test_a_pandas_value_shows_its_attrs(tmp_path):
    pytest.importorskip("pandas")
    code = ("```python\nimport pandas as pd\nf = pd.DataFrame({'a': [1.5]})\n"
            "f.attrs['df'] = 54.8776\nf  # 1.5, 54.88 df\n```\n")
    assert page(tmp_path, code) == (2, [])


def test_a_transcript_is_checked_statement_by_statement(tmp_path):
    code = ("```python\n>>> x = 3\n>>> x / 4\n0.75\n>>> for i in range(2):\n"
            "...     print(i)\n0\n1\n```\n")
    assert page(tmp_path, code) == (3, [])
    checked, failures = page(tmp_path, code.replace("0.75", "0.76"))
    assert failures and "statement 2" in failures[0]


def test_an_error_in_the_code_fails(tmp_path):
    with pytest.raises(ZeroDivisionError):
        page(tmp_path, "```python\n1 / 0\n```\n")

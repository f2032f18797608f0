"""The same numbers as R's critical_value() and tail_probability().

data/r_table.csv holds R's results on shared cases as hex floats (written
by data/make_r_table.R with the R package installed); here the Python
functions must give the same bits, or refuse where R refused.
"""

import csv
import math
from pathlib import Path

import pytest

import sorvin

TABLE = Path(__file__).parent / "data" / "r_table.csv"


def value(text: str) -> float:
    return math.nan if text == "nan" else float.fromhex(text)


def load():
    with open(TABLE, newline="") as f:
        for r in csv.DictReader(f):
            yield (r["fn"], [value(v) for v in r["kappa"].split()], int(r["d"]),
                   value(r["df"]), r["side"], value(r["x"]), r["value"])


ROWS = list(load())


def same_bits(got: float, want: float) -> bool:
    return (math.isnan(got) and math.isnan(want)) or got.hex() == want.hex()


def test_table_covers_the_cases():
    # Both functions, both processes, one-sided, far tails and errors.
    fns = {r[0] for r in ROWS}
    assert fns == {"critical_value", "tail_probability"}
    assert {r[3] for r in ROWS} >= {math.inf, 3.0, 1e9}
    assert sum(r[6] == "error" for r in ROWS) > 0
    tails = [value(r[6]) for r in ROWS if r[0] == "tail_probability"]
    assert 0 < min(t for t in tails if t > 0) < 1e-290


# Spheres up to dimension 9 come from the library's table; above it from
# log-gamma, which inside R is R's own and here the C library's.
TABLE_D = 8


def python_value(fn, k, d, df, side, x):
    if fn == "critical_value":
        return sorvin.critical_value(k, x, df=df, side=side, d=d)
    return sorvin.tail_probability(x, k, d=d, df=df, side=side)


@pytest.mark.parametrize("fn", ["critical_value", "tail_probability"])
def test_same_bits_as_r(fn):
    rows = [r for r in ROWS if r[0] == fn and r[2] <= TABLE_D]
    mismatches = []
    for _, k, d, df, side, x, want in rows:
        if want == "error":
            with pytest.raises(ValueError, match="level"):
                python_value(fn, k, d, df, side, x)
            continue
        got = python_value(fn, k, d, df, side, x)
        if not same_bits(got, value(want)):
            mismatches.append((k, d, df, side, x, got.hex(), want))
    assert not mismatches, mismatches[:5]
    assert len(rows) > 500


@pytest.mark.parametrize("fn, rel", [("critical_value", 1e-11), ("tail_probability", 1e-14)])
def test_high_dimensions_agree_with_r_to_rounding(fn, rel):
    # The two log-gammas differ in the last bits (the tails here by up to
    # 4 ulps at d = 12); a critical value moves by that over the tail's
    # slope, within the solver's tolerance of 1e-10 on the tail (8.6e-13
    # at most on this table).
    rows = [r for r in ROWS if r[0] == fn and r[2] > TABLE_D and r[6] != "error"]
    assert len(rows) > 100
    for _, k, d, df, side, x, want in rows:
        got, w = python_value(fn, k, d, df, side, x), value(want)
        assert got == pytest.approx(w, rel=rel, abs=0), (k, d, df, side, x)


def test_levels_as_one_array_give_the_same_bits():
    rows = [r for r in ROWS if r[0] == "critical_value"
            and r[1] == [3.0, 1.0] and r[3] == 46.0 and r[4] == "two.sided"]
    got = sorvin.critical_value([3.0, 1.0], [r[5] for r in rows], df=46.0)
    assert [g.hex() for g in got] == [value(r[6]).hex() for r in rows]

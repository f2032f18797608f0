"""Tests of the scripts that build the site: the C reference from the
header, the links between docs pages, the offline rewriting of pages.
usage: /usr/bin/python3 -m pytest -q tests/site   (make site-test runs it)
"""

import os
import sys

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "site"))

import c_reference  # noqa: E402
import docs_links  # noqa: E402
import offline  # noqa: E402

HEADER = os.path.join(TOP, "include", "sorvin.h")


def read_header():
    with open(HEADER, encoding="utf-8") as f:
        return f.read()


def test_every_export_is_listed_under_its_family_with_its_comment():
    intro, constants, sections = c_reference.parse(read_header())
    entries = {c_reference.NAME.search(d).group(1): (title, comment)
               for title, es in sections for comment, ds in es for d in ds}
    assert len(entries) == 24
    assert entries["critval"][0] == "Critical values"
    assert "relative tolerance 1e-10" in entries["critval"][1]
    # One comment documents the six tails declared under it.
    assert entries["taild_uniform"][1] == entries["tailp_gaussian"][1]
    assert "Invalid input yields a fixed sentinel" in intro
    assert [c[0] for c in constants] == ["LOG_ZERO", "PROC_UNIFORM", "PROC_GAUSSIAN",
                                         "PROC_TPROCESS"]
    html = c_reference.page(intro, constants, sections)
    assert html.count('class="decl"') == 24 and 'id="stailp"' in html


def test_a_header_that_lost_a_declaration_is_refused():
    text = read_header().replace("SORVIN_API double area(int d);", "")
    with pytest.raises(SystemExit, match="declares 23 functions"):
        c_reference.page(*c_reference.parse(text))


@pytest.mark.parametrize("page_dir, html, text, expected", [
    ("r/articles", False, "see [the rule](critical-values.md).",
     "see [the rule](bands.html)."),
    ("python", False, "see [the rule](critical-values.md).",
     "see [the rule](critical-values.html)."),
    ("python", True, "[`docs/bands.md`](bands.md#critical-values)",
     '<a href="../r/articles/bands.html#critical-values">docs/bands.md</a>'),
    ("c", False, "[performance.md](performance.md) and [x](https://a.b/c.md)",
     "[performance.md](performance.html) and [x](https://a.b/c.md)"),
])
def test_links_to_docs_pages_point_where_the_site_shows_them(page_dir, html, text, expected):
    assert docs_links.rewrite(text, page_dir, html=html) == expected


def test_a_link_to_a_docs_page_without_a_place_is_refused():
    with pytest.raises(SystemExit, match="no place on the site for docs/new.md"):
        docs_links.rewrite("[new](new.md)", "python")


PKGDOWN_HEAD = """<head>
<script src="file:///usr/share/javascript/mathjax/MathJax.js" crossorigin="anonymous"></script>
<script src="https://cdnjs.cloudflare.com/ajax/libs/mathjax/2.7.5/config/TeX-AMS-MML_HTMLorMML.js"></script>
<link rel="stylesheet" href="https://cdnjs.cloudflare.com/ajax/libs/font-awesome/5.12.1/css/all.min.css">
<script src="https://cdnjs.cloudflare.com/ajax/libs/headroom/0.11.0/headroom.min.js"></script>
<script src="https://cdn.jsdelivr.net/gh/afeld/bootstrap-toc@v1.0.1/dist/bootstrap-toc.min.js"></script>
<script src="https://cdnjs.cloudflare.com/ajax/libs/mark.js/8.11.1/mark.min.js"></script>
<!--[if lt IE 9]>
<script src="https://oss.maxcdn.com/respond/1.4.2/respond.min.js"></script>
<![endif]-->
<script src="../pkgdown.js"></script>
</head><body><a href="https://cran.r-project.org/">CRAN</a></body>"""


def test_a_pkgdown_head_loads_only_from_the_site():
    html = offline.rewrite(PKGDOWN_HEAD, "../../")
    assert offline.remote(html) == []
    assert '<script src="../../mathjax/MathJax.js"></script>' in html
    assert '<script src="../../mathjax/config/TeX-AMS-MML_SVG.js"></script>' in html
    assert 'href="../../fontawesome/css/all.min.css"' in html
    assert html.count("offline.js") == 1 and "respond" not in html
    assert '<a href="https://cran.r-project.org/">' in html  # links stay links


def test_a_remote_script_without_a_stand_in_is_left_and_reported():
    html = offline.rewrite('<script src="https://cdn.example/new.js"></script>', "")
    assert offline.remote(html) == ["https://cdn.example/new.js"]

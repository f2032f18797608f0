"""Copies a page of docs/ for the site, its links to other pages of docs/
rewritten to where those pages land on the site.

usage: docs_links.py PAGE_DIR [--html] [--strip-title] < in.md > out.md

PAGE_DIR is the directory of the output page below the site's root (for
example ``r/articles``); links become relative to it.  ``--html`` writes
each rewritten link as an HTML anchor (MyST resolves Markdown links as
cross-references inside the Sphinx project, which pages of the other
hosts are not); ``--strip-title`` drops a first-line ``# title`` (pkgdown
gives the article's own).  A link to a docs page that has no place on the
site is an error, so no link is left dangling.
"""

import os
import re
import sys

# Where each page of docs/ is shown, by host; a page missing from a host's
# map is shown where the first host that has it shows it.
PLACES = {
    "critical-values.md": ["python/critical-values.html", "r/articles/bands.html"],
    "bands.md": ["r/articles/bands.html"],
    "coverage.md": ["r/articles/bands.html"],
    "differences.md": ["r/articles/differences.html"],
    "surfaces.md": ["r/articles/surfaces.html"],
    "surface-tails.md": ["r/articles/surfaces.html"],
    "r-package.md": ["r/articles/r-package.html"],
    "python-package.md": ["python/guide.html"],
    "python.md": ["python/report.html"],
    "local-regression.md": ["python/local-regression.html"],
    "library.md": ["c/library.html"],
    "performance.md": ["c/performance.html"],
}

LINK = re.compile(r"\[([^\]]*)\]\(([\w.-]+\.md)(#[\w-]+)?\)")


def place(page, page_dir):
    """The site path of a docs page, preferring the host of page_dir."""
    places = PLACES.get(page)
    if places is None:
        raise SystemExit(f"docs_links.py: no place on the site for docs/{page}")
    host = page_dir.split("/")[0]
    for p in places:
        if p.split("/")[0] == host:
            return p
    return places[0]


def rewrite(text, page_dir, html=False):
    """The text with every link to a docs page made relative to page_dir."""

    def one(m):
        label, page, anchor = m.group(1), m.group(2), m.group(3) or ""
        target = os.path.relpath(place(page, page_dir), page_dir) + anchor
        if html:
            return f'<a href="{target}">{label.replace("`", "")}</a>'
        return f"[{label}]({target})"

    return LINK.sub(one, text)


def main(argv):
    if not argv or argv[0].startswith("-"):
        raise SystemExit(__doc__)
    text = sys.stdin.read()
    if "--strip-title" in argv and text.startswith("# "):
        text = text.split("\n", 1)[1] if "\n" in text else ""
    sys.stdout.write(rewrite(text, argv[0], html="--html" in argv))


if __name__ == "__main__":
    main(sys.argv[1:])

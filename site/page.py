"""Puts a page's body into the site's frame (site/page.html), as pandoc
does for the pages it writes.

usage: page.py TITLE ROOT BODY.html > page.html
ROOT is the way up from the page to the site's root ("" or "../").
"""

import os
import sys

FRAME = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page.html")


def framed(title, root, body):
    """The whole page: the frame with its title, root and body filled."""
    with open(FRAME, encoding="utf-8") as f:
        frame = f.read()
    frame = "".join(line for line in frame.splitlines(True) if not line.startswith("$--"))
    return frame.replace("$title$", title).replace("$root$", root).replace("$body$", body)


def main(argv):
    if len(argv) != 3:
        raise SystemExit(__doc__)
    with open(argv[2], encoding="utf-8") as f:
        body = f.read()
    if body.startswith("<!--"):
        body = body[body.index("-->") + 4:]
    sys.stdout.write(framed(argv[0], argv[1], body))


if __name__ == "__main__":
    main(sys.argv[1:])

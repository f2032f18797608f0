"""Makes the built HTML pages load nothing from another host.

usage: offline.py SITE_DIR [PAGES_DIR ...]

Each page under a PAGES_DIR (below SITE_DIR) gets, with paths relative to
it: MathJax from SITE_DIR/mathjax (Debian's pkgdown names its own copy by
a file URL, which a page served over HTTP may not load) (Debian's copy, placed there by
scripts/site.sh), Font Awesome from SITE_DIR/fontawesome, and in place of
the other scripts pkgdown takes from content delivery networks the one
stand-in SITE_DIR/offline.js.  Internet Explorer's conditional comments
go.  A script or stylesheet still taken from another host afterwards is
an error, so a new one in a later pkgdown cannot pass unseen.
"""

import os
import re
import sys

SCRIPT = re.compile(r'<script[^>]*\bsrc="((?:https?|file)://[^"]*)"[^>]*>\s*</script>\n?')
STYLE = re.compile(r'<link[^>]*\bhref="(https?://[^"]*)"[^>]*>\n?')
IE = re.compile(r"<!--\[if lt IE 9\]>.*?<!\[endif\]-->\n?", re.S)
# The CDN scripts offline.js stands in for, by file name.
STAND_INS = ("headroom.min.js", "jQuery.headroom.min.js", "bootstrap-toc.min.js",
             "clipboard.min.js", "fuse.js", "autocomplete.jquery.min.js", "mark.min.js")


def rewrite(html, root):
    """The page with its remote scripts and styles replaced; root is the
    relative path from the page to SITE_DIR, ending in '/' (or '')."""
    html = IE.sub("", html)
    placed = False

    def script(m):
        nonlocal placed
        url = m.group(1)
        name = url.rsplit("/", 1)[-1]
        if "/mathjax/" in url:  # MathJax.js (Debian's pkgdown: a file URL), then its config
            # SVG output: glyphs drawn from the script's own tables, no web
            # fonts (HTML-CSS probes one at about:blank, an error served).
            local = "MathJax.js" if name == "MathJax.js" else "config/TeX-AMS-MML_SVG.js"
            return f'<script src="{root}mathjax/{local}"></script>\n'
        if name in STAND_INS:
            if placed:
                return ""
            placed = True
            return f'<script src="{root}offline.js"></script>\n'
        return m.group(0)

    def style(m):
        url = m.group(1)
        if "rel=\"stylesheet\"" not in m.group(0):
            return m.group(0)
        if "font-awesome" in url or "fontawesome" in url:
            name = url.rsplit("/", 1)[-1]
            return f'<link rel="stylesheet" href="{root}fontawesome/css/{name}">\n'
        return m.group(0)

    html = SCRIPT.sub(script, html)
    return STYLE.sub(style, html)


def remote(html):
    """The scripts and stylesheets a page still takes from another host."""
    left = [m.group(1) for m in SCRIPT.finditer(html)]
    left += [m.group(1) for m in STYLE.finditer(html) if 'rel="stylesheet"' in m.group(0)]
    return left


def main(argv):
    if len(argv) < 2:
        raise SystemExit(__doc__)
    site = os.path.abspath(argv[0])
    bad = []
    for pages in argv[1:]:
        for folder, _, files in os.walk(os.path.join(site, pages)):
            for name in files:
                if not name.endswith(".html"):
                    continue
                path = os.path.join(folder, name)
                root = os.path.relpath(site, folder).replace(os.sep, "/") + "/"
                root = "" if root == "./" else root
                with open(path, encoding="utf-8") as f:
                    html = rewrite(f.read(), root)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(html)
                bad += [f"{os.path.relpath(path, site)}: {url}" for url in remote(html)]
    if bad:
        raise SystemExit("offline.py: still loaded from another host:\n  " + "\n  ".join(bad))


if __name__ == "__main__":
    main(sys.argv[1:])

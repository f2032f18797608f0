"""Checks the built documentation site in headless Chromium.

usage: browser_test.py SITE_DIR SHOT_DIR

The site is served from SITE_DIR on 127.0.0.1 and every page reachable
from index.html through internal links is opened in Chromium, with every
other host unreachable (the site must work offline).  A page fails when
- its title is empty;
- it shows error output: an R error in a rendered example or article
  (pkgdown's ``.r-err`` and ``.error``, knitr's ``## Error`` / ``#> Error``
  lines), a reStructuredText system message or problematic markup, a
  Python traceback in a code block;
- an image it shows did not load (not complete, or no natural width);
- a link it has to the site points at a missing file, or at an anchor
  that the target page does not have;
- the browser's console has an error: a script that failed, or anything
  the page tried to load from another host (nothing else resolves).
A page of the site that no link reaches is reported too (but for the
pages a site keeps for its server and its search form, ORPHANS_ALLOWED).
Screenshots of the landing page, one reference page of each host and one
article go to SHOT_DIR.

Before the real site, the same checks run over a small fixture site with
one fault of each kind, and each fault must be reported: a checker that
passes everything fails here.
"""

import functools
import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

SHOTS = {
    "landing.png": "index.html",
    "r-reference.png": "r/reference/tube_kappa.html",
    "r-article.png": "r/articles/bands.html",
    "python-api.png": "python/api.html",
    "python-gallery.png": "python/gallery.html",
    "c-reference.png": "c/index.html",
}

# Pages reached by no link on purpose: pkgdown's page for a server's 404,
# Sphinx's search results (its search box's form) and module index.
ORPHANS_ALLOWED = {"r/404.html", "python/search.html", "python/py-modindex.html"}

# Run in the page: what the checks need, gathered in one call.
PROBE = r"""
const errors = [];
for (const el of document.querySelectorAll('.r-err, span.error, .system-message, .problematic'))
  errors.push(el.className + ': ' + el.textContent.trim().slice(0, 120));
for (const el of document.querySelectorAll('pre, code')) {
  for (const line of el.textContent.split('\n'))
    if (/^\s*(##|#>)\s*Error\b/.test(line) || /^Traceback \(most recent call last\)/.test(line))
      errors.push('output: ' + line.trim().slice(0, 120));
}
const images = [];
for (const img of document.images)
  if (!(img.complete && img.naturalWidth > 0)) images.push(img.getAttribute('src'));
const links = [];
for (const a of document.querySelectorAll('a[href]')) links.push(a.href);
const ids = [];
for (const el of document.querySelectorAll('[id], a[name]')) ids.push(el.id || el.getAttribute('name'));
return {title: document.title.trim(), errors: errors, images: images, links: links, ids: ids,
        height: document.documentElement.scrollHeight};
"""


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(root):
    """An HTTP server over root on a free port, in a daemon thread."""
    handler = functools.partial(QuietHandler, directory=root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def browser():
    """Headless Chromium through Debian's chromedriver; only 127.0.0.1 resolves."""
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1280,900", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(executable_path=shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.set_page_load_timeout(60)
    return driver


def exists(url):
    """Whether the server has the file behind url (no fragment)."""
    try:
        with urllib.request.urlopen(urllib.request.Request(url, method="HEAD"), timeout=30) as r:
            return r.status == 200
    except urllib.error.HTTPError:
        return False


def check_site(driver, base, shots=None, shot_dir=None, root=None):
    """Crawls the site from index.html; returns (pages checked, problems).
    With root (the served directory), its HTML files no link reached are
    problems too."""
    problems = []
    pages = {}  # url without fragment -> ids on the page
    anchors = []  # (page, link) to check once every page is known
    todo = [(base + "index.html", "the start")]
    seen = {base + "index.html"}
    while todo:
        url, referrer = todo.pop(0)
        if not exists(url):
            problems.append(f"{referrer}: broken link to {url[len(base):]}")
            continue
        driver.get(url)
        info = driver.execute_script(PROBE)
        page = url[len(base):]
        pages[url] = set(info["ids"])
        if not info["title"]:
            problems.append(f"{page}: no title")
        problems += [f"{page}: error output: {e}" for e in info["errors"]]
        problems += [f"{page}: image not loaded: {src}" for src in info["images"]]
        problems += [f"{page}: console: {e['message'][:160]}"
                     for e in driver.get_log("browser") if e["level"] == "SEVERE"]
        for link in info["links"]:
            target, _, fragment = link.partition("#")
            if not target.startswith(base):
                continue  # another host: not the site's to check
            if fragment:
                anchors.append((page, target, fragment))
            path = urllib.parse.urlparse(target).path
            if target not in seen and (path.endswith(".html") or path.endswith("/")):
                seen.add(target)
                todo.append((target, page))
            elif target not in seen:
                seen.add(target)
                if not exists(target):
                    problems.append(f"{page}: broken link to {target[len(base):]}")
        if shots and page in shots.values():
            name = next(k for k, v in shots.items() if v == page)
            driver.set_window_size(1280, min(max(info["height"], 900), 4000))
            driver.save_screenshot(os.path.join(shot_dir, name))
            driver.set_window_size(1280, 900)
    for page, target, fragment in anchors:
        if target in pages and urllib.parse.unquote(fragment) not in pages[target]:
            problems.append(f"{page}: link to a missing anchor {target[len(base):]}#{fragment}")
    if root:
        for folder, _, files in os.walk(root):
            for name in files:
                rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")
                if (name.endswith(".html") and rel not in ORPHANS_ALLOWED
                        and base + rel not in pages and not rel.startswith("work/")):
                    problems.append(f"{rel}: no link reaches it")
    missing_shots = [v for v in (shots or {}).values() if base + v not in pages]
    problems += [f"{v}: page for a screenshot not reached" for v in missing_shots]
    return len(pages), problems


FIXTURE = {
    "index.html": '<html><head><title>fixture</title></head><body>'
    '<a href="ok.html">ok</a> <a href="untitled.html">u</a> <a href="gone.html">gone</a> '
    '<a href="ok.html#nowhere">anchor</a> <a href="ok.html#here">fine</a> '
    '<a href="scripts.html">scripts</a> '
    '<a href="http://example.invalid/">away</a></body></html>',
    "ok.html": '<html><head><title>ok</title></head><body><h1 id="here">ok</h1>'
    '<img src="pixel.svg"></body></html>',
    "scripts.html": '<html><head><title>scripts</title>'
    '<script src="http://cdn.example.invalid/lib.js"></script></head><body>'
    '<script>undefinedFunction();</script></body></html>',
    "untitled.html": '<html><head><title> </title></head><body>'
    '<pre><span class="r-pr">#&gt;</span> <span class="error">Error in f():</span> boom</pre>'
    '<pre>## Error in g(): bang</pre><div class="system-message">bad markup</div>'
    '<img src="nothing.png"></body></html>',
    "orphan.html": '<html><head><title>orphan</title></head><body>alone</body></html>',
    "pixel.svg": '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"></svg>',
    # What a browser asks every site for.
    "favicon.ico": '<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"></svg>',
}

# Every fault of the fixture, as a pattern of the problem reported for it.
FIXTURE_FAULTS = [
    r"^untitled\.html: no title$",
    r"^untitled\.html: error output: error: Error in f\(\)",
    r"^untitled\.html: error output: output: #> Error in f\(\)",
    r"^untitled\.html: error output: output: ## Error in g\(\)",
    r"^untitled\.html: error output: system-message",
    r"^untitled\.html: image not loaded: nothing\.png$",
    r"^untitled\.html: console: .*/nothing\.png - Failed to load",
    r"^index\.html: broken link to gone\.html$",
    r"^orphan\.html: no link reaches it$",
    r"^index\.html: link to a missing anchor ok\.html#nowhere$",
    r"^scripts\.html: console: http://cdn\.example\.invalid/lib\.js",
    r"^scripts\.html: console: .*undefinedFunction is not defined",
]


def self_check(driver):
    """The checks over the fixture: every fault found, nothing else."""
    root = tempfile.mkdtemp(prefix="site-fixture-")
    try:
        for name, text in FIXTURE.items():
            with open(os.path.join(root, name), "w", encoding="utf-8") as f:
                f.write(text)
        server = serve(root)
        try:
            base = f"http://127.0.0.1:{server.server_port}/"
            _, problems = check_site(driver, base, root=root)
        finally:
            server.shutdown()
    finally:
        shutil.rmtree(root)
    missed = [f for f in FIXTURE_FAULTS if not any(re.search(f, p) for p in problems)]
    extra = [p for p in problems if not any(re.search(f, p) for f in FIXTURE_FAULTS)]
    return missed, extra


def main(argv):
    if len(argv) != 2:
        raise SystemExit(__doc__)
    site, shot_dir = argv
    if not os.path.isfile(os.path.join(site, "index.html")):
        raise SystemExit(f"browser_test.py: no {site}/index.html (run make site)")
    os.makedirs(shot_dir, exist_ok=True)
    driver = browser()
    try:
        missed, extra = self_check(driver)
        if missed or extra:
            print("the checks over the fixture site are wrong:")
            print("".join(f"  missed: {m}\n" for m in missed), end="")
            print("".join(f"  unexpected: {e}\n" for e in extra), end="")
            return 1
        server = serve(os.path.abspath(site))
        try:
            base = f"http://127.0.0.1:{server.server_port}/"
            count, problems = check_site(driver, base, SHOTS, shot_dir, os.path.abspath(site))
        finally:
            server.shutdown()
    finally:
        driver.quit()
    for p in problems:
        print(p)
    print(f"site: {count} pages, {len(problems)} problems; screenshots in {shot_dir}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/bin/sh
# Builds the documentation site into build/site from the sources, offline:
#   build/site/index.html    the landing page (site/landing.html)
#   build/site/r/            the R package's pkgdown site: reference with
#                            every example run, the vignette, articles, news
#   build/site/python/       the Python package's Sphinx pages: API, getting
#                            started, a gallery of plots made at build time
#   build/site/c/            the C library's reference from include/sorvin.h
#                            and the library's notes from docs/
# Each host's package is installed first into build/site/work, from these
# sources, and its pages are made from what is installed.
# usage: site.sh            (Debian's packages: sh scripts/deps.sh site r py)
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build/site
work=$out/work
python=${PYTHON:-/usr/bin/python3}
rm -rf "$out/index.html" "$out/r" "$out/python" "$out/c" "$work/sorvin"
mkdir -p "$work/r-lib" "$work/py" "$out/c"

# A page of docs/ with its links to other pages of docs/ pointing where
# those land on the site (site/docs_links.py).
docs_links() {  # docs_links PAGE_DIR [--html] [--strip-title] < in > out
  "$python" "$top/site/docs_links.py" "$@"
}

# ---- R: pkgdown over a copy of r/sorvin with the package installed -------
sh "$top/scripts/r-package.sh" --library "$work/r-lib" >"$work/r-install.log" 2>&1 ||
  { cat "$work/r-install.log" >&2; exit 1; }
mkdir -p "$work/sorvin"
(cd "$top/r/sorvin" && tar cf - --exclude=./src .) | (cd "$work/sorvin" && tar xf -)
# The package's mark (pkgdown's pages show it beside every title).
mkdir -p "$work/sorvin/man/figures"
cp "$top/site/logo.svg" "$work/sorvin/man/figures/logo.svg"
# With a logo and no favicon pkgdown asks a web service for one: a 32 x 32
# PNG of the mark's colours, drawn here, inside an icon file instead.
mkdir -p "$work/sorvin/pkgdown/favicon"
MPLBACKEND=Agg "$python" - "$work/sorvin/pkgdown/favicon" <<'ICON'
import io, struct, sys
import matplotlib.pyplot as plt
fig = plt.figure(figsize=(1, 1), dpi=32)
ax = fig.add_axes([0, 0, 1, 1]); ax.axis("off")
ax.fill([0.5, 0.95, 0.95, 0.5, 0.05, 0.05], [0.02, 0.27, 0.73, 0.98, 0.73, 0.27], "#2c3e50")
ax.plot([0.1, 0.4, 0.6, 0.9], [0.3, 0.7, 0.4, 0.75], color="white", linewidth=3)
ax.set_xlim(0, 1); ax.set_ylim(0, 1)
png = io.BytesIO(); fig.savefig(png, format="png", transparent=True); png = png.getvalue()
ico = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", 32, 32, 0, 0, 1, 32, len(png), 22)
for name, data in (("favicon.ico", ico + png), ("favicon-32x32.png", png)):
    with open(f"{sys.argv[1]}/{name}", "wb") as f:
        f.write(data)
ICON
# The articles include the notes of docs/ as children, with their plots.
mkdir -p "$work/sorvin/vignettes/articles/docs"
for f in "$top"/docs/*.md; do
  docs_links r/articles --strip-title <"$f" >"$work/sorvin/vignettes/articles/docs/${f##*/}"
done
cp "$top"/docs/*.png "$work/sorvin/vignettes/articles/"
R_LIBS=$work/r-lib Rscript -e "
  # Offline: pkgdown asks CRAN whether the package is there unless told not to.
  options(sorvin.progress = FALSE, pkgdown.internet = FALSE)
  pkgdown::build_site('$work/sorvin', preview = FALSE, install = FALSE, new_process = FALSE,
                      override = list(destination = '$out/r'))"

# Formulas, icons and scripts from the site itself: MathJax (Debian's),
# Font Awesome (R's fontawesome package), site/offline.js for the rest.
rm -rf "$out/mathjax" "$out/fontawesome"
mkdir -p "$out/mathjax"
for part in MathJax.js config extensions jax localization; do
  cp -RL "/usr/share/javascript/mathjax/$part" "$out/mathjax/"
done
cp -R "$(Rscript -e 'cat(system.file("fontawesome", package = "fontawesome"))')" "$out/fontawesome"
cp "$top/site/offline.js" "$out/"
"$python" "$top/site/offline.py" "$out" r

# ---- Python: Sphinx over the installed package ----------------------------
PYTHON=$python sh "$top/scripts/py-package.sh" "$work/py"
# The pages' sources with the notes of docs/ beside them, under docs/.
rm -rf "$work/python-docs"
cp -R "$top/python/docs" "$work/python-docs"
mkdir -p "$work/python-docs/docs"
for f in "$top"/docs/*.md; do
  docs_links python --html <"$f" >"$work/python-docs/docs/${f##*/}"
done
cp "$top"/docs/*.png "$work/python-docs/docs/"
cp "$top/NEWS.md" "$work/python-docs/docs/NEWS.md"
# Warnings are kept, not fatal (a docstring's markup is its module's); a
# gallery plot or a run example that fails stops the build (conf.py).
PYTHONPATH=$work/py MPLBACKEND=Agg PYTHONDONTWRITEBYTECODE=1 \
  "$python" -m sphinx -b html -q -d "$work/doctrees" -w "$work/sphinx-warnings.log" \
  "$work/python-docs" "$out/python"
"$python" "$top/site/offline.py" "$out" python

# ---- C: the header's reference and the library's notes -------------------
"$python" "$top/site/c_reference.py" "$top/include/sorvin.h" >"$work/c-reference.html"
"$python" "$top/site/page.py" "sorvin: the C library's reference" ../ "$work/c-reference.html" \
  >"$out/c/index.html"
for page in library performance; do
  docs_links c <"$top/docs/$page.md" |
    pandoc --from gfm --to html5 --standalone \
      --metadata title="sorvin: $(sed -n '1s/^# //p' "$top/docs/$page.md")" \
      --template "$top/site/page.html" --variable root=../ -o "$out/c/$page.html"
done
mkdir -p "$out/c/performance"
cp "$top"/docs/performance/*.png "$out/c/performance/"

# ---- The landing page ------------------------------------------------------
"$python" "$top/site/page.py" "sorvin: simultaneous confidence bands by the tube formula" "" \
  "$top/site/landing.html" >"$out/index.html"
cp "$top/site/style.css" "$top/site/logo.svg" "$out/"
cp "$work/sorvin/pkgdown/favicon/favicon.ico" "$out/"
echo "site: $out/index.html"

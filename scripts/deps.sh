#!/bin/sh
# Installs the Debian packages the build and tests need that are missing.
# As root it runs apt-get; otherwise it names what is missing and fails.
# usage: deps.sh [group ...]   groups: build test r py vignette check bands
#                              bench fuzz site
set -eu
pkgs=""
for group in "${@:-build}"; do
  case $group in
    build) pkgs="$pkgs cmake ninja-build g++ make" ;;
    test) pkgs="$pkgs googletest libgtest-dev python3 binutils r-base-core clang llvm valgrind" ;;
    # The R package and the suggested packages its tests use (each test
    # skips where its package is missing; here they all run).
    r) pkgs="$pkgs r-base-core r-base-dev r-cran-testthat r-cran-mgcv r-cran-ggplot2 \
r-cran-mass r-cran-nlme r-cran-survival r-cran-lme4 r-cran-glmmtmb r-cran-gamm4 r-cran-mvtnorm \
r-cran-lmertest r-cran-pbkrtest" ;;
    # Debian's interpreter and its packages; pandas, statsmodels, scipy,
    # matplotlib and skmisc (loess) are optional at run time (the tests and
    # doctests use them).
    py) pkgs="$pkgs python3 python3-dev python3-numpy python3-pytest python3-pybind11 pybind11-dev \
python3-setuptools python3-pip python3-pandas python3-statsmodels python3-scipy \
python3-matplotlib python3-skmisc" ;;
    # R CMD build and check build the vignette; check --as-cran also
    # checks the sizes of the files under inst/doc with qpdf.
    vignette) pkgs="$pkgs pandoc r-cran-knitr r-cran-rmarkdown" ;;
    check) pkgs="$pkgs devscripts pandoc r-cran-knitr r-cran-rmarkdown qpdf" ;;
    bands) pkgs="$pkgs r-base-core r-cran-mgcv r-cran-mass r-cran-mvtnorm r-cran-emmeans" ;;
    bench) pkgs="$pkgs libbenchmark-dev libboost-dev libgsl-dev r-base-core python3 python3-mpmath" ;;
    # The sanitizer and fuzzer runtimes are only recommended by clang.
    fuzz) pkgs="$pkgs clang llvm libclang-rt-dev" ;;
    # The documentation site (make site): pkgdown for the R pages; Sphinx
    # with numpydoc, MyST (the Markdown pages of docs/) and the Read the Docs
    # theme for the Python pages; MathJax and Font Awesome served from the
    # site itself, so formulas and icons render offline; headless Chromium
    # with its driver for the browser test over them.
    site) pkgs="$pkgs r-cran-pkgdown r-cran-fontawesome pandoc r-cran-knitr r-cran-rmarkdown \
python3-sphinx python3-numpydoc python3-sphinx-rtd-theme python3-myst-parser python3-matplotlib \
python3-pytest libjs-mathjax chromium chromium-driver python3-selenium" ;;
    *) echo "deps.sh: unknown group $group" >&2; exit 2 ;;
  esac
done
missing=""
for p in $pkgs; do
  case " $missing " in *" $p "*) continue ;; esac
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $missing
else
  echo "missing Debian packages:$missing" >&2
  echo "install them with: sudo apt-get install$missing" >&2
  exit 1
fi

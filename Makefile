# Front door: `make demo` and `make test` install what they need (as root)
# and drive CMake.  Build trees live under build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

FUZZ_SECONDS ?= 60

.PHONY: all deps build demo test test-asan test-tsan test-valgrind fuzz bench bench-build report \
	r-package r-build r-check py-package py-test py-bands coverage bands clean \
	site site-test r-test cpp-test

all: build

build/release/build.ninja:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVIN_WERROR=ON $(CMAKE_FLAGS)

build: build/release/build.ninja
	cmake --build build/release -j $(JOBS)

# The main job: a simultaneous band around a spline fit of R's cars data,
# with its critical values beside the pointwise and Scheffe values.
demo:
	sh scripts/deps.sh build r
	$(MAKE) build
	./build/release/sorvin_example
	sh scripts/r-package.sh --library build/r/lib
	mkdir -p build/demo
	R_LIBS=build/r/lib Rscript examples/demo.R build/demo/cars-band.png

# Installs the R package (assembled from these sources) into build/r/lib,
# or into LIB=dir.
r-package:
	sh scripts/deps.sh r
	sh scripts/r-package.sh --library $(or $(LIB),build/r/lib)

# The self-contained source tarball, build/r/sorvin_<version>.tar.gz, for
# R CMD INSTALL or install.packages(file, repos = NULL) anywhere, with the
# vignette built.
r-build:
	sh scripts/deps.sh r vignette
	sh scripts/r-package.sh --build

# R CMD check on the assembled package.
r-check:
	sh scripts/deps.sh r check
	sh scripts/r-package.sh --check

# Builds the Python package (python/, its extension from these sources)
# and installs it into build/py for PYTHONPATH=build/py, or into PYLIB=dir.
# Debian's interpreter, not another python3 on the PATH.
PYTHON ?= /usr/bin/python3
PYLIB ?= build/py

py-package:
	sh scripts/deps.sh build py
	PYTHON=$(PYTHON) sh scripts/py-package.sh $(PYLIB)

# The Python tests and doctests against the package in PYLIB (make test
# runs them through ctest).
py-test: py-package
	cd python && PYTHONPATH=$(abspath $(PYLIB)) PYTHONDONTWRITEBYTECODE=1 \
	  $(PYTHON) -m pytest -q --doctest-modules --pyargs sorvin tests

# The Python bands beside simulation, Scheffe and Bonferroni, their coverage
# and times: docs/python.md and docs/python-*.png, then its threads section.
py-bands: py-package
	PYTHONPATH=$(abspath $(PYLIB)) PYTHONDONTWRITEBYTECODE=1 $(PYTHON) docs/tools/python_bands.py docs
	PYTHONPATH=$(abspath $(PYLIB)) PYTHONDONTWRITEBYTECODE=1 $(PYTHON) docs/tools/python_threads.py docs

# The full coverage simulation (10,000 replicates per class), written to
# docs/coverage.md, and the surface tails against 100,000 draws
# (docs/surface-tails.md).
coverage: r-package
	R_LIBS=build/r/lib Rscript tests/r/coverage.R 10000 20261221 docs/coverage.md
	R_LIBS=build/r/lib Rscript tests/r/surface_tails.R 100000 20261222 docs/surface-tails.md

# Every class's band beside posterior simulation, mvtnorm's grid quantile,
# Scheffe and Bonferroni, and the speed goals (R and Python): docs/bands.md.
# BANDS_BEFORE=lib adds the first band and ten levels of the build in lib
# (BANDS_BEFORE_NAME=text says what it is);
# BANDS_ROUNDS=k the rounds of each timing (7).
bands: r-package py-package
	sh scripts/deps.sh bands
	mkdir -p build/bands
	PYTHONPATH=$(abspath $(PYLIB)) PYTHONDONTWRITEBYTECODE=1 $(PYTHON) docs/tools/python_band_cost.py \
	  > build/bands/python.md
	BANDS_PYTHON=build/bands/python.md R_LIBS=build/r/lib Rscript docs/tools/bands.R docs

test:
	sh scripts/deps.sh build test r py site
	$(MAKE) build
	cd build/release && ctest --output-on-failure -j $(JOBS)
	if command -v chromium >/dev/null 2>&1; then $(MAKE) site-test; fi
	$(MAKE) test-asan
	$(MAKE) test-tsan
	$(MAKE) test-valgrind
	$(MAKE) fuzz

# The C++ tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVIN_WERROR=ON -DSORVIN_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE host

# The thread test under ThreadSanitizer (clang).
test-tsan:
	sh scripts/deps.sh fuzz
	cmake -S . -B build/tsan -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DSORVIN_TSAN=ON -DSORVIN_WERROR=ON
	cmake --build build/tsan -j $(JOBS) --target threads_test
	TSAN_OPTIONS=halt_on_error=1 ./build/tsan/tests/threads_test

# The C++ test binaries of the release build under valgrind memcheck.
test-valgrind: build
	sh scripts/valgrind.sh build/release/tests

# libFuzzer over all 24 functions from the committed seed corpus; new
# inputs go to build/fuzz/corpus, findings fail the run.
fuzz:
	sh scripts/deps.sh fuzz
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DSORVIN_FUZZ=ON -DSORVIN_TESTS=OFF -DSORVIN_WERROR=ON
	cmake --build build/fuzz -j $(JOBS) --target fuzz_sorvin
	mkdir -p build/fuzz/corpus build/fuzz/findings
	./build/fuzz/fuzz_sorvin -max_total_time=$(FUZZ_SECONDS) -timeout=1 -rss_limit_mb=2048 \
	  -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus tests/fuzz/corpus

# Benchmarks against Boost.Math and GSL; never part of `make test`.
BENCH = build/bench/bench/sorvin_bench
BENCH_FLAGS ?= --benchmark_min_time=0.1 --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true
REPORT = build/report

bench-build:
	sh scripts/deps.sh build bench
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVIN_TESTS=OFF \
	  -DSORVIN_BENCH=ON -DSORVIN_WERROR=ON
	cmake --build build/bench -j $(JOBS)

# Runs the C++ benchmarks, then the R-level comparison.
bench: bench-build
	$(BENCH) $(BENCH_FLAGS)
	mkdir -p $(REPORT)
	Rscript bench/host_bench.R build/bench/libsorvin.so $(REPORT)/host.csv

# One run of everything, written to docs/performance.md and its plots.
report: bench-build
	mkdir -p $(REPORT)
	$(BENCH) $(BENCH_FLAGS) --benchmark_out=$(REPORT)/bench.json --benchmark_out_format=json
	Rscript bench/host_bench.R build/bench/libsorvin.so $(REPORT)/host.csv
	python3 bench/accuracy.py build/bench/bench/sorvin_peer_eval $(REPORT)/accuracy.csv
	python3 docs/tools/report.py $(REPORT) docs
	Rscript docs/tools/plots.R $(REPORT) docs/performance

# The documentation site, into build/site (open build/site/index.html):
# the R package's pkgdown pages with every example run, the Python
# package's Sphinx pages with their gallery drawn, the C reference from
# include/sorvin.h and the landing page (scripts/site.sh).
site:
	sh scripts/deps.sh build r py site
	PYTHON=$(PYTHON) sh scripts/site.sh

# The site's scripts' tests, then the built site in headless Chromium:
# every internal link resolves, every page has its title and no error
# output, every image loads, no console error; screenshots of a few pages
# go to build/site-test.
site-test: site
	PYTHONDONTWRITEBYTECODE=1 $(PYTHON) -m pytest -q -p no:cacheprovider tests/site
	$(PYTHON) tests/site/browser_test.py build/site build/site-test

# Fast runs of one layer's tests, each a few minutes: the C++ tests of the
# release build, the R package's testthat tests on the package installed
# from these sources, the Python tests and doctests (py-test above).
cpp-test: build
	cd build/release && ctest --output-on-failure -j $(JOBS) -LE host

r-test:
	sh scripts/deps.sh r
	sh scripts/r-package.sh --library build/r/lib
	R_LIBS=build/r/lib Rscript -e "library(sorvin); testthat::test_dir('r/sorvin/tests/testthat', \
	  package = 'sorvin', load_package = 'installed', stop_on_failure = TRUE)"

clean:
	rm -rf build

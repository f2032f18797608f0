# Front door: `make demo` and `make test` install what they need (as root)
# and drive CMake.  Build trees live under build/.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all deps build demo test test-asan clean

all: build

build/release/build.ninja:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DSORVIN_WERROR=ON $(CMAKE_FLAGS)

build: build/release/build.ninja
	cmake --build build/release -j $(JOBS)

demo:
	sh scripts/deps.sh build
	$(MAKE) build
	./build/release/sorvin_example

test:
	sh scripts/deps.sh build test
	$(MAKE) build
	cd build/release && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan

# The C++ tests again with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSORVIN_WERROR=ON -DSORVIN_SANITIZE=ON
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS) -LE host

clean:
	rm -rf build

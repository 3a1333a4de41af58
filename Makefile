# Entry points for people and CI: `make test`, `make bench`, `make demo`, `make install`,
# `make clean`.
SHELL := /bin/bash
PACKAGES := g++ cmake make zlib1g-dev libpng-dev libgtest-dev libgmock-dev libbenchmark-dev
JOBS ?= $(shell nproc)
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=ON
PREFIX ?= /usr/local

.PHONY: all deps build build-asan test test-plain test-asan test-tsan bench demo install clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi

build: deps
	cmake -S . -B build $(CMAKE_COMMON)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CMAKE_COMMON) -DTARVEX_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

test-asan: build-asan
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test: test-plain test-asan test-tsan

# ThreadSanitizer over the threaded projection cases: a third build tree with only
# the program's test binary, and only its threaded cases run.
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_COMMON) -DTARVEX_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target program_tests
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/program_tests --gtest_filter='ProjectionThreads.*'

bench: deps
	cmake -S . -B build-bench $(CMAKE_COMMON) -DTARVEX_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target tarvex_bench
	./build-bench/bench/tarvex_bench

demo: build
	./tools/demo.sh build demo

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-bench demo

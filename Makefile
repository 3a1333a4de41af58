# Entry points for people and CI: `make test`, `make test-core`, `make bench`, `make demo`,
# `make install`, `make clean`; `make test-cluster` (a single-node SLURM on this machine).
SHELL := /bin/bash
PACKAGES := g++ cmake make zlib1g-dev libgtest-dev libgmock-dev libbenchmark-dev \
            parallel
# Foreign detector formats: HDF5 (with the LZ4, BZip2, Bitshuffle, Blosc, ZFP and LZF filter
# plugins) and TIFF.
PACKAGES += libhdf5-dev hdf5-filter-plugin bitshuffle hdf5-filter-plugin-blosc-serial \
            hdf5-filter-plugin-zfp-serial hdf5-plugin-lzf libtiff-dev
# The previews of olm2png (axes, tick labels, colour bar) are drawn with cairo.
PACKAGES += libcairo2-dev libfontconfig-dev
# The Python module (pybind11, Debian's /usr/bin/python3) and its tests.
PACKAGES += pybind11-dev python3-dev python3-numpy python3-pytest
JOBS ?= $(shell nproc)
CMAKE_COMMON := -DCMAKE_BUILD_TYPE=Release -DTARVEX_WERROR=ON
PREFIX ?= /usr/local

.PHONY: all deps build build-asan test test-plain test-asan test-tsan test-core bench demo install clean \
        test-cluster format-check

all: build

# Installs the Debian packages of $(1) that are missing.
define install_packages
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $$missing; \
	fi
endef

deps:
	$(call install_packages,$(PACKAGES))

build: deps
	cmake -S . -B build $(CMAKE_COMMON)
	cmake --build build -j $(JOBS)

build-asan: deps
	cmake -S . -B build-asan $(CMAKE_COMMON) -DTARVEX_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)

test-plain: build
	cd build && ctest --output-on-failure -j $(JOBS)

# Leaks inside the HDF5 library are not ours: memory its filter plugins keep from their load
# (lost when the library unloads them again) and memory it loses on the error paths of
# damaged files. tests/lsan_hdf5.supp ignores exactly those; its plugin rule needs the full
# unwinder on allocation (it sees the frames of dlopen).
LSAN_TEST_ENV := ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0 \
                 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan_hdf5.supp:print_suppressions=0

test-asan: build-asan
	cd build-asan && $(LSAN_TEST_ENV) UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

test: test-plain test-asan test-tsan

# ThreadSanitizer over the threaded cases: a third build tree with only the
# program, its test binaries, and only the threaded cases run (the worker pool,
# the projection over worker threads; whole runs whose writes overlap the next
# frame while a reader thread reads the frame after it, OLM, NeXus and TIFF input).
test-tsan: deps
	cmake -S . -B build-tsan $(CMAKE_COMMON) -DTARVEX_TSAN=ON
	cmake --build build-tsan -j $(JOBS) --target framework_tests program_tests cli_tests tarvex
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/framework_tests --gtest_filter='OrvaParallel.*:OrvaPipeline*'
	TSAN_OPTIONS=halt_on_error=1 ./build-tsan/tests/program_tests --gtest_filter='ProjectionThreads.*'
	cd build-tsan/tests && TARVEX_BINARY_DIR=$(CURDIR)/build-tsan TSAN_OPTIONS=halt_on_error=1 \
	  ./cli_tests --gtest_filter='TarvexCliThreads.*:TarvexHdf5.OutputEquals*:TarvexTiff.OutputEquals*'

# Fails on C++ files that differ from the checked-in .clang-format (CI runs it;
# `clang-format -i FILE` formats a file).
format-check:
	$(call install_packages,clang-format)
	git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror

# The zlib-only core: a fourth build tree without HDF5 and TIFF (-DTARVEX_HDF5=OFF
# -DTARVEX_TIFF=OFF), its whole suite run.
test-core: deps
	cmake -S . -B build-core $(CMAKE_COMMON) -DTARVEX_HDF5=OFF -DTARVEX_TIFF=OFF -DTARVEX_PYTHON=OFF
	cmake --build build-core -j $(JOBS)
	cd build-core && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build-bench $(CMAKE_COMMON) -DTARVEX_BENCH=ON
	cmake --build build-bench -j $(JOBS) --target tarvex_bench
	./build-bench/bench/tarvex_bench

# The demo builds only the program and the tools it runs (no test suites).
DEMO_TARGETS := tarvex powder_demo olm2png

demo: deps
	cmake -S . -B build $(CMAKE_COMMON)
	cmake --build build -j $(JOBS) --target $(DEMO_TARGETS)
	./tools/demo.sh build demo

install: build
	cmake --install build --prefix $(PREFIX)

clean:
	rm -rf build build-asan build-tsan build-core build-bench demo

# The tarvex-array series tests on a real single-node SLURM (munged, slurmctld
# and slurmd started and stopped again by the script, files in a temporary
# directory).
CLUSTER_PACKAGES := slurm-wlm munge

test-cluster: build
	$(call install_packages,$(CLUSTER_PACKAGES))
	./tests/cli/tarvex_array_cluster.sh build

# ---- fuzzing ---------------------------------------------------------------------------------
# `make fuzz` builds the fuzz targets of tests/fuzz with clang and libFuzzer (address and
# undefined-behaviour sanitizers) in build-fuzz/ and runs each for FUZZ_SECONDS seconds,
# starting from the checked-in seeds in tests/fuzz/corpus/<target>/. New inputs go to
# build-fuzz/corpus/<target>/, failing inputs to build-fuzz/artifacts/<target>/; an input
# that failed belongs, once mended, in the checked-in corpus (the replay test runs it).
#   make fuzz FUZZ_SECONDS=600                  every target, ten minutes each
#   make fuzz FUZZ_TARGETS="header renorm"      some of them
FUZZ_PACKAGES := clang cmake make zlib1g-dev libhdf5-dev libtiff-dev
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?= header values renorm expression raster filename lineedit olmfile bsl replacekey options \
                nexus tiff history poni
FUZZ_FLAGS := -timeout=5 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1
# Targets that reach the HDF5 library run with its leak suppressions (see test-asan), and with
# failing allocations returning null as they do outside the sanitizer (a damaged size makes the
# library ask for exabytes). A crash inside the library during the structure check ends only
# the child process that makes it; the child may still leave a crash- file in the artifacts
# (and a .<pid> report in the working directory): the input is contained, not a finding, when
# replaying it passes.
FUZZ_HDF5_TARGETS := nexus
FUZZ_HDF5_ENV := ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:allocator_may_return_null=1 \
                 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan_hdf5.supp:print_suppressions=0

.PHONY: fuzz-deps build-fuzz fuzz clean-fuzz

fuzz-deps:
	$(call install_packages,$(FUZZ_PACKAGES))

build-fuzz: fuzz-deps
	CC=clang CXX=clang++ cmake -S tests/fuzz -B build-fuzz
	cmake --build build-fuzz -j $(JOBS)

fuzz: build-fuzz
	@set -e; for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t build-fuzz/artifacts/$$t; \
	  echo "== fuzz_$$t: $(FUZZ_SECONDS) s"; \
	  env $$(case " $(FUZZ_HDF5_TARGETS) " in *" $$t "*) echo "$(FUZZ_HDF5_ENV)";; esac) \
	  ./build-fuzz/fuzz_$$t $(FUZZ_FLAGS) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=build-fuzz/artifacts/$$t/ build-fuzz/corpus/$$t tests/fuzz/corpus/$$t; \
	done

clean-fuzz:
	rm -rf build-fuzz

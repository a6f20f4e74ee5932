# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
ifeq ($(SANITIZE),1)
BUILD_DIR := build-asan
CMAKE_FLAGS += -DKEBRO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
export LSAN_OPTIONS = suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
# intercept_tls_get_addr=0: GCC 12's sanitizer runtime misreads the dynamic TLS blocks that glibc 2.36
# hands to libraries loaded at run time (GIO's TLS module and what it loads), and LeakSanitizer's tracer
# then faults scanning the bogus ranges ("Tracer caught signal 11"). Without the interception those
# blocks are simply not scanned; static TLS, stacks and globals still are. Allocation stacks use the
# default frame-pointer unwinder: the slow one on every malloc makes a key derivation (a quarter of a
# million hash rounds, each allocating) take tens of seconds. Widget tests alone take the slow one,
# with GLib's slices from malloc (tests/CMakeLists.txt): see tests/lsan.supp.
export ASAN_OPTIONS = intercept_tls_get_addr=0
endif

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	$(BUILD_DIR)/bundle/sorvane_kebro

# Every test runs on a private X display inside its own D-Bus session (the accessibility bus that
# the end-to-end tests drive the program through). Only an end-to-end test that fails is run once
# more (see scripts/run-tests.sh), and the summary says when that happened.
test: build
	dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
	  bash scripts/run-tests.sh $(BUILD_DIR) $(JOBS) $(CTEST_ARGS)

# Every benchmark, each keeping its figures in build-bench/results/<name>.json, then a table of every
# target against what this run measured. It fails when a benchmark failed or a target was missed.
bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEBRO_BENCH=ON -DKEBRO_TESTS=OFF >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@rm -rf build-bench/results && mkdir -p build-bench/results
	@failed=""; \
	for b in build-bench/bench/bench_*; do \
	  echo "== $$b"; \
	  $$b --benchmark_out=$(CURDIR)/build-bench/results/$$(basename $$b).json --benchmark_out_format=json \
	    || failed="$$failed $$(basename $$b)"; \
	done; \
	python3 scripts/bench-summary.py build-bench/results; met=$$?; \
	if [ -n "$$failed" ]; then echo "Benchmarks that failed:$$failed"; exit 1; fi; \
	exit $$met

clean:
	rm -rf build build-asan build-bench

# Drives CMake and Ninja. `make test` builds and runs every test; `make demo` runs the demo.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all build test test-long test-asan test-long-asan demo fuzz bench bench-deps bench-build bench-engine clean

all: build

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE long

# The long randomized runs (a million index operations per block size, a 300 MB catalogue).
test-long: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L long

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORSA_SANITIZE=ON

test-asan: $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -LE long

# The long randomized runs under the sanitizers, built with optimisation (at -O0 they would take
# the better part of an hour).
ASAN_LONG_BUILD ?= build-asan-long
$(ASAN_LONG_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_LONG_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORSA_SANITIZE=ON

test-long-asan: $(ASAN_LONG_BUILD)/build.ninja
	cmake --build $(ASAN_LONG_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir $(ASAN_LONG_BUILD) --output-on-failure -j $(JOBS) -L long

demo: build
	./demo/run.sh $(BUILD)

# `make fuzz SECONDS=N`: builds the libFuzzer targets with clang in build-fuzz and runs each
# for N seconds.
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORSA_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_all
	./fuzz/run.sh $(FUZZ_BUILD) $(SECONDS)

# `make bench`: the engine, fieldfix and catlist side by side with SQLite 3 and cat on one
# generated dataset (bench/run.sh), built with optimisation in build-bench. SQLite is needed by
# the benchmark only and installed here when it is missing. `make bench-engine` runs the
# Google Benchmark programs of the engine's operations.
BENCH_BUILD ?= build-bench

# SQLite and Google Benchmark, installed when missing, before CMake looks for them.
BENCH_PACKAGES = sqlite3 libsqlite3-dev libbenchmark-dev
bench-deps:
	@command -v sqlite3 > /dev/null && test -f /usr/include/sqlite3.h && test -f /usr/include/benchmark/benchmark.h || \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y -q $(BENCH_PACKAGES) || \
	  { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q $(BENCH_PACKAGES); }

$(BENCH_BUILD)/build.ninja: | bench-deps
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORSA_BENCH=ON

bench-build: bench-deps $(BENCH_BUILD)/build.ninja
	cmake -S . -B $(BENCH_BUILD) -DVORSA_BENCH=ON > /dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)

bench: bench-build
	./bench/run.sh $(BENCH_BUILD)

bench-engine: bench-build
	$(BENCH_BUILD)/bench/bench_engine

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

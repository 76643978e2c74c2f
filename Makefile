# Front door: `make demo` and `make test` do all set-up on a fresh Debian machine.
JOBS         ?= $(shell nproc)
BUILD        ?= build
FUZZ_SECONDS ?= 60
CMAKE_FLAGS  ?=

# Let ccache share objects between clones in different folders.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: all build deps demo test sanitize fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

build:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: deps build
	./$(BUILD)/quorvel run examples/tour.qv

test: deps build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# One clang build serves the sanitizer run and the fuzzers: ASan + UBSan with
# fuzzer coverage, optimised lightly so it compiles fast on small machines.
SANITIZE_DIR   := build-sanitize
SANITIZE_CMAKE := CC=clang-14 CXX=clang++-14 cmake -S . -B $(SANITIZE_DIR) \
	-DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="-O1 -g1" -DCMAKE_CXX_FLAGS="-O1 -g1" \
	-DQUORVEL_SANITIZE=ON -DQUORVEL_FUZZ=ON

sanitize: deps
	@$(SANITIZE_CMAKE) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(JOBS)

fuzz: deps
	@$(SANITIZE_CMAKE) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)
	@bash scripts/run-fuzzers.sh $(SANITIZE_DIR) $(FUZZ_SECONDS)

bench: build
	@bash bench/run.sh $(BUILD)

clean:
	rm -rf build $(SANITIZE_DIR)

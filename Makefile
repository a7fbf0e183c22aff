# Entry points: `make demo` and `make test` set up a fresh Debian machine and run.
BUILD      ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)
# Tests run two per core: most of them wait on pseudo-terminals, sockets and simulator processes rather than
# on the processor (the whole suite takes about half the time it takes at one per core).
TEST_JOBS  ?= $(shell echo $$(( $(JOBS) * 2 )))
CMAKE_ARGS ?=

DEB_PACKAGES := gcc g++ cmake make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libtomcrypt-dev libssl-dev openssl python3 python3-venv doxygen
FUZZ_PACKAGES := clang libclang-rt-14-dev
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

PREFIX     ?=

# The Debian packages of DEB_PACKAGES that are not installed (empty on other systems).
MISSING = $(shell command -v dpkg-query >/dev/null 2>&1 && for p in $(DEB_PACKAGES); do \
  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || printf '%s ' $$p; done)

.PHONY: all build check-deps deps test sanitize tsan fuzz demo bench install docs clean

all: build

deps:
	@missing="$(MISSING)"; \
	if [ -n "$$missing" ]; then \
	  echo "installing: $$missing"; \
	  $(SUDO) apt-get update -qq && DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq $$missing; \
	else echo "all build packages present"; fi

# Plain `make` installs nothing: it says what is missing and how to get it.
check-deps:
	@missing="$(MISSING)"; \
	if [ -n "$$missing" ]; then \
	  echo "missing Debian packages: $$missing"; \
	  echo "run \"make deps\" (it calls apt-get, as root or through sudo), then make again"; \
	  exit 1; \
	fi

# A configure that fails leaves no cache behind, so the next make configures again instead of
# building on a half-made folder.
$(BUILD)/CMakeCache.txt:
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS) || \
	  { rm -f $(BUILD)/CMakeCache.txt; echo "configuring $(BUILD) failed; fix the cause and run make again"; exit 1; }

build: check-deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	$(MAKE) build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

sanitize: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=address,undefined -DKEL_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(TEST_JOBS)

# Concurrency tests under ThreadSanitizer: threads and locks, channels, the meter layers (the shared
# operation frame and the three-phase family) and the flat interface.
TSAN_LABELS := platform|channels|energy_shared|three_phase|api
tsan: deps
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=thread -DKEL_BUILD_BENCH=OFF $(CMAKE_ARGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target kel_tests_platform kel_tests_channels kel_tests_energy_shared \
	  kel_tests_three_phase kel_tests_api
	cd $(TSAN_BUILD) && ctest --output-on-failure -j $(TEST_JOBS) -L '$(TSAN_LABELS)'

# Every fuzzer for FUZZ_SECONDS each over the instrumented library; new corpus entries are kept.
fuzz: deps
	@$(MAKE) deps DEB_PACKAGES="$(FUZZ_PACKAGES)"
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKEL_FUZZ=ON \
	  -DKEL_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_ARGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target kel_fuzzers
	./fuzz/run_fuzzers.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

demo: deps
	$(MAKE) build
	./tools/demo.sh $(BUILD)

bench: deps
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKEL_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target kel_bench
	./build-bench/bench/kel_bench

# make install PREFIX=/opt/kelmora installs an existing build anywhere; the programs find the library
# through their RUNPATH ($$ORIGIN/../lib), wherever the prefix is.
install: build
	cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

# The API reference from the public headers (build/doc/html); fails on an undocumented function.
docs: build
	cmake --build $(BUILD) --target docs

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) build-bench

# The two set-up commands of the README, and the other everyday targets.
BUILD ?= build
ASAN_BUILD ?= build-asan
ASAN_CLANG_BUILD ?= build-asan-clang
PORTABLE_BUILD ?= build-portable
JOBS ?= $(shell nproc)
CMAKE ?= cmake
# The default build uses clang where it is installed: its guaranteed tail
# calls give the fastest dispatch. The sanitizer build uses g++ (computed
# goto), and test-portable the plain switch, so every dispatch form is tested.
CXX_DEFAULT := $(shell command -v clang++ 2>/dev/null || echo c++)

PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all build run test test-packages test-asan test-portable bench fuzz install clean

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=$(CXX_DEFAULT)

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Builds the four tools (not the tests), compiles a Refal-2 example with
# rf2c and runs it.
run: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target rf2 rf2c rf2asm rf2dis
	$(BUILD)/rf2c examples/number_lines.ref -o $(BUILD)/number_lines.img
	$(BUILD)/rf2 $(BUILD)/number_lines.img examples/number_lines.txt

# Builds and passes every test. The packages the tests need are installed
# first when missing (as root on Debian), or named; configuring again then
# finds them.
test: test-packages $(BUILD)/CMakeCache.txt
	$(CMAKE) -S . -B $(BUILD) >/dev/null
	$(CMAKE) --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-packages:
	@sh tests/need_packages.sh

# Installs rf2, rf2c, rf2asm and rf2dis (stripped), their man pages, the
# documents and the examples under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR=$(DESTDIR) $(CMAKE) --install $(BUILD) --prefix $(PREFIX) --strip

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer, twice:
# built with g++ (computed goto), then with clang where it is installed (tail
# calls, so that the tail-call handlers run under the sanitizers too).
test-asan:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRF2_SANITIZE=ON -DCMAKE_CXX_COMPILER=g++
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)
	@if command -v clang++ >/dev/null 2>&1; then \
	  $(CMAKE) -S . -B $(ASAN_CLANG_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRF2_SANITIZE=ON \
	    -DCMAKE_CXX_COMPILER=clang++ -DRF2_DISPATCH=tailcall && \
	  $(CMAKE) --build $(ASAN_CLANG_BUILD) -j $(JOBS) && \
	  cd $(ASAN_CLANG_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS); \
	else echo "test-asan: no clang++, the tail-call form is not tested under the sanitizers"; fi

# The switch form of the dispatch loop, built with g++.
test-portable:
	$(CMAKE) -S . -B $(PORTABLE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
	  -DRF2_DISPATCH=switch
	$(CMAKE) --build $(PORTABLE_BUILD) -j $(JOBS)
	cd $(PORTABLE_BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(PORTABLE_BUILD)

# The two set-up commands of the README, and the other everyday targets.
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all build run test test-asan bench fuzz clean

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# Builds everything and runs the bundled example image.
run: build
	$(BUILD)/rf2asm examples/number_lines.r2s -o $(BUILD)/number_lines.img
	$(BUILD)/rf2 $(BUILD)/number_lines.img examples/number_lines.txt

# Builds and passes every test.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRF2_SANITIZE=ON
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

bench:
	bash bench/run.sh

fuzz:
	bash fuzz/run.sh

clean:
	rm -rf $(BUILD) $(ASAN_BUILD)

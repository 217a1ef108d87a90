# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test screenshot clean test-asan test-tsan fuzz-build fuzz-short fuzz

all: build

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# The program inside a private network namespace, beside a simulated board.
run: build
	./scripts/run-demo.sh $(BUILD)

test: build
	./scripts/in-netns.sh ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# The whole suite under ASan+UBSan and under TSan, each in a build folder of its own.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DVEDOVIZI_SANITIZER=address
	cmake --build build-asan -j $(JOBS)
	./scripts/in-netns.sh ctest --test-dir build-asan --output-on-failure -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DVEDOVIZI_SANITIZER=thread
	cmake --build build-tsan -j $(JOBS)
	./scripts/in-netns.sh ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

# Fuzz targets (fuzz/) built with AFL++'s afl-g++ in build-fuzz; fuzz-short
# replays every corpus and fuzzes each target briefly, fuzz for FUZZ_SECONDS.
FUZZ_SECONDS ?= 1800
fuzz-build: deps
	CC=afl-gcc CXX=afl-g++ AFL_QUIET=1 cmake -S . -B build-fuzz -G Ninja -DVEDOVIZI_FUZZ=ON -DBUILD_TESTING=OFF
	AFL_QUIET=1 cmake --build build-fuzz --target fuzz_targets -j $(JOBS)

fuzz-short: fuzz-build
	./scripts/in-netns.sh ./scripts/fuzz.sh build-fuzz 20 4

fuzz: fuzz-build
	./scripts/in-netns.sh ./scripts/fuzz.sh build-fuzz $(FUZZ_SECONDS) 4

screenshot: build
	./scripts/screenshot.sh $(BUILD)/zerlavo-vedovizi screenshot.png

clean:
	rm -rf $(BUILD)

# Two entry points for a fresh Debian machine: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test screenshot clean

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

screenshot: build
	./scripts/screenshot.sh $(BUILD)/zerlavo-vedovizi screenshot.png

clean:
	rm -rf $(BUILD)

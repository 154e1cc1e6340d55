# make run   builds and starts the program; make test builds and runs every test.
# Both install what is missing first (Debian packages, via scripts/install-deps).
BUILD ?= build
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps configure build run test clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $$(nproc)

run: build
	$(BUILD)/src/cli/uvovez-cli help

test: build
	scripts/run-tests $(BUILD)

clean:
	rm -rf $(BUILD)

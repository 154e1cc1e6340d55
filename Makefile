# make run   builds and starts the program; make test builds and runs every test.
# Both install what is missing first (Debian packages, via scripts/install-deps).
BUILD ?= build
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps configure build run test screenshots bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -G "$(GENERATOR)"

configure: deps $(BUILD)/CMakeCache.txt

build: configure
	cmake --build $(BUILD) -j $$(nproc)

# The desktop program when there is a display; else the headless demo, so the main job
# can be seen working on a server too.
run: build
	@if [ -n "$${DISPLAY}$${WAYLAND_DISPLAY}" ] && [ -x $(BUILD)/src/gui/uvovez ]; then \
	  exec $(BUILD)/src/gui/uvovez; \
	else \
	  echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): running the headless demo instead."; \
	  exec $(BUILD)/src/cli/uvovez-cli demo; \
	fi

screenshots: build
	QT_QPA_PLATFORM=offscreen $(BUILD)/src/gui/uvovez-screenshots docs/screenshots

test: build
	scripts/run-tests $(BUILD)

# The benchmarks against the peers and the ceilings: builds in its own directory (Release)
# and prints one table (bench/README.md).
BENCH_BUILD ?= build-bench
bench: deps
	BENCH_BUILD=$(BENCH_BUILD) bench/run-all

clean:
	rm -rf $(BUILD)

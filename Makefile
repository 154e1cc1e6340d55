# SPDX-License-Identifier: MIT
# make run   builds and starts the program; make test builds and runs every test.
# Both install what is missing first (Debian packages, via scripts/install-deps).
BUILD ?= build
GENERATOR = $(shell command -v ninja >/dev/null 2>&1 && echo Ninja || echo "Unix Makefiles")

.PHONY: all deps configure build run test test-sanitize fuzz screenshots bench install package test-units clean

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

# The whole suite built with AddressSanitizer and UndefinedBehaviorSanitizer, in a directory
# of its own. Reports go to files, so a finding in a child process whose output a test does
# not show still fails the run; every report is printed at the end.
SANITIZE_BUILD ?= build-sanitize
SANITIZE_REPORTS = $(CURDIR)/$(SANITIZE_BUILD)/sanitizer-reports
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -G "$(GENERATOR)" -DUVOVEZ_SANITIZE=ON -DUVOVEZ_BUILD_BENCH=OFF
	cmake --build $(SANITIZE_BUILD) -j $$(nproc)
	rm -rf $(SANITIZE_REPORTS) && mkdir -p $(SANITIZE_REPORTS)
	@status=0; \
	ASAN_OPTIONS=log_path=$(SANITIZE_REPORTS)/report:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1 \
	UBSAN_OPTIONS=log_path=$(SANITIZE_REPORTS)/report:print_stacktrace=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  scripts/run-tests $(SANITIZE_BUILD) || status=$$?; \
	if [ -n "$$(ls -A $(SANITIZE_REPORTS))" ]; then \
	  echo "test-sanitize: sanitizer reports:"; cat $(SANITIZE_REPORTS)/*; status=1; \
	fi; \
	exit $$status

# The fuzz targets (tests/fuzz) built with clang and libFuzzer in a directory of their own,
# each run for FUZZ_SECONDS at the same time as the others.
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps fuzz
	cmake -S . -B $(FUZZ_BUILD) -G "$(GENERATOR)" -DCMAKE_CXX_COMPILER=clang++-14 -DUVOVEZ_FUZZ=ON
	cmake --build $(FUZZ_BUILD) --target uvovez_fuzz_targets -j $$(nproc)
	FUZZ_SECONDS=$(FUZZ_SECONDS) tests/fuzz/run-all $(FUZZ_BUILD)

# The benchmarks against the peers and the ceilings: builds in its own directory (Release)
# and prints one table (bench/README.md).
BENCH_BUILD ?= build-bench
bench:
	@scripts/install-deps bench
	BENCH_BUILD=$(BENCH_BUILD) bench/run-all

# Installs under PREFIX (staged under DESTDIR when that is set, as packagers do).
PREFIX ?= /usr/local
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# The Debian packages in $(BUILD), uvovez-cli_VERSION_ARCH.deb (the command-line tool and the daemon)
# and uvovez_VERSION_ARCH.deb (the desktop program, which needs the other), for apt-get install ./FILE.
package: build
	cmake --build $(BUILD) --target package

# The headless package's service units under a real systemd, in a throw-away container (as root).
test-units: package
	@scripts/install-deps units
	tests/install/units-under-systemd $(BUILD)/uvovez-cli_$$(sed -n 's/^project(uvovez VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)_$$(dpkg --print-architecture).deb

clean:
	rm -rf $(BUILD)

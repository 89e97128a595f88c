# Front door: `make run` and `make test` do all set-up on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
# Most tests wait: on the line at 9600 bit/s, on reply time-outs, on the simulated instrument in
# another process (about 55 s of processor time in 300 s of test time), so ctest runs ten at a
# time a core; a test on a faulty line in real time takes two of them (tests/support).
TEST_JOBS ?= $(shell echo $$(( $$(nproc) * 10 )))
MAKEFLAGS += --no-print-directory
CMAKE_FLAGS ?=

.PHONY: all deps configure build run test bench fuzz package format clean windows windows-test

all: build

deps:
	@tools/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j$(JOBS)

# Only what it runs: the loader and the simulated instrument.
run: configure
	@cmake --build $(BUILD) -j$(JOBS) --target brandwick instrument-sim
	@tools/run-loader.sh $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j$(TEST_JOBS)

bench: build
	@tools/run-benchmarks.sh $(BUILD)

# The Debian package: $(BUILD)/brandwick_<version>_<arch>.deb
package: configure
	@cmake --build $(BUILD) -j$(JOBS) --target brandwick brandwick-cli instrument-sim brandwick_man brandwick_package_docs
	@cd $(BUILD) && cpack -G DEB

fuzz:
	@BRANDWICK_DEPS_EXTRA=fuzz tools/install-deps.sh
	@fuzz/run.sh $(or $(SECONDS_EACH),60)

# The command line for Windows x86-64, cross-built with mingw-w64: $(WIN_BUILD)/brandwick-cli.exe
# (static, nothing beside it), the unit tests of the platform-free libraries, and the release zip.
WIN_BUILD ?= build-win
windows:
	@BRANDWICK_DEPS_EXTRA=windows tools/install-deps.sh
	@cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(WIN_BUILD) -j$(JOBS)

# The Windows unit tests under wine, one wine start per test program.
windows-test: windows
	@tools/wine-env.sh $(WIN_BUILD) sh -c 'cd $(WIN_BUILD) && ctest --output-on-failure -L "^windows$$"'

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	@rm -rf $(BUILD)

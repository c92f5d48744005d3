# Thin wrapper over CMake. `make run` and `make test` work on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: deps configure build run test test-asan test-tsan fuzz package package-check format format-check clean \
  windows test-windows windows-installer

deps:
	bash scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_ARGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/kestrane

# Every test: the Windows build's under Wine, then unit, server, key store, end-to-end in the real
# window and browser tests (last, so that the run closes on the whole suite's count).
test: build windows
	bash scripts/run-tests-windows build-windows
	bash scripts/run-tests $(BUILD)

# The Debian package, $(BUILD)/kestrane_{version}_amd64.deb.
package: build
	cd $(BUILD) && cpack -G DEB

# Builds the package, checks it with lintian, desktop-file-validate and appstreamcli, and starts
# the program unpacked from it in a virtual display.
package-check: package
	bash scripts/check-package $(BUILD)

# Unit and server tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKESTRANE_SANITIZE=address,undefined \
	  -DKESTRANE_BENCH=OFF -DKESTRANE_WEB=OFF $(CMAKE_ARGS)
	cmake --build build-asan -j $(JOBS)
	bash scripts/run-tests build-asan -L 'unit|server'

# Server tests under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRANE_SANITIZE=thread \
	  -DKESTRANE_BENCH=OFF -DKESTRANE_WEB=OFF $(CMAKE_ARGS)
	cmake --build build-tsan -j $(JOBS)
	bash scripts/run-tests build-tsan -L server

# The package fuzzer, 60 seconds from the seed corpus; the head reader's, 30 seconds.
# Every C++ file follows .clang-format: format-check fails on the first difference, format mends.
format-check: deps
	bash scripts/check-format

format: deps
	bash scripts/check-format --fix

fuzz: deps
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DKESTRANE_FUZZ=ON -DKESTRANE_TESTS=OFF -DKESTRANE_BENCH=OFF -DKESTRANE_WEB=OFF
	cmake --build build-fuzz -j $(JOBS) --target fuzz_package fuzz_head_scan
	bash scripts/run-fuzz build-fuzz 60
	bash scripts/run-fuzz build-fuzz 30 fuzz_head_scan tests/fuzz/heads

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows

# Kestrane for 64-bit Windows, cross-built with mingw-w64 into build-windows/, and its tests
# under Wine (scripts/run-tests-windows).
windows: deps
	cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	  -DKESTRANE_WEB=OFF -DKESTRANE_INSTALLER_PAK= $(CMAKE_ARGS)
	cmake --build build-windows -j $(JOBS)

test-windows: windows
	bash scripts/run-tests-windows build-windows

# The installer, build-windows/Kestrane-{version}-setup.exe (NSIS; per user, no administrator
# rights). CMAKE_ARGS=-DKESTRANE_WEBVIEW2_LOADER=path/to/WebView2Loader.dll puts the SDK's loader in.
windows-installer: build
	cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	  -DKESTRANE_WEB=OFF -DKESTRANE_INSTALLER_PAK=$(CURDIR)/$(BUILD)/kestrane.pak $(CMAKE_ARGS)
	cmake --build build-windows -j $(JOBS) --target windows_installer

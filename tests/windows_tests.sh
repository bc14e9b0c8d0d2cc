#!/usr/bin/env bash
# Cross-builds the unit and fault tests for Windows with the posix-threads
# mingw-w64 and GoogleTest from its sources, and runs them under Wine:
#   tests/windows_tests.sh SOURCE_DIR WINDOWS_TEST_BUILD_DIR
# The build directory is configured when it is new and built again
# otherwise. The tests that cannot hold on Windows are named with their
# reasons (tests/windows.cmake).
set -euo pipefail

src=$(cd "${1:?usage: windows_tests.sh SOURCE_DIR WINDOWS_TEST_BUILD_DIR}" && pwd)
build=${2:?}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-posix.cmake" -DBUILD_TESTING=ON >/dev/null
fi
# Building lists the tests: each program runs once under Wine for that.
if ! out=$(cmake --build "$build" 2>&1); then
  echo "$out" >&2
  exit 1
fi
echo "not run on Windows, and why:"
sed 's/^/  /' "$build/not-on-windows.txt"
# Wine, under load, now and then fails to start a program: such a test
# ends at once with no output. A test is run a second time when it fails;
# a real fault fails both runs.
ctest --test-dir "$build" -L windows --output-on-failure -j "$(nproc)" --repeat until-pass:2

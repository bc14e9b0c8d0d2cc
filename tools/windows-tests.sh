#!/usr/bin/env bash
# Cross-builds the unit and fault tests for Windows (build-wintest) and runs
# them under Wine: the CTest test wine_unit_tests of the Linux build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh g++-mingw-w64-x86-64-posix googletest wine64
bash tests/windows_tests.sh . build-wintest

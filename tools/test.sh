#!/usr/bin/env bash
# Builds vek with its tests in build-test and runs every test. It installs
# the tools that the tests beyond the compiler need (strace, Wine with
# mingw-w64 and groff for the Windows package); a test whose tool is still
# missing (not root, say) is skipped with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh strace g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest wine64 unzip groff-base
cmake -S . -B build-test -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON
cmake --build build-test
status=0
ctest --test-dir build-test --output-on-failure -j "$(nproc)" || status=$?
# ctest names the skipped tests but not why: their reasons are in its log,
# from GoogleTest's skips and from tests/needs.sh.
awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 }
  /^skipped: needs / { print "skipped: " test ": " substr($0, 10); next }
  /: Skipped$/ { getline reason; next }
  /^\[  SKIPPED \] / && $4 ~ /\./ && !seen[$4]++ { print "skipped: " $4 ": " reason }' \
  build-test/Testing/Temporary/LastTest.log
exit "$status"

#!/usr/bin/env bash
# Builds vek with its tests in build-test and runs every test. The tests that
# need a tool beyond the compiler (strace, Wine with mingw-w64, dpkg-deb) are
# skipped with their reason where it is missing; strace is installed here,
# the Windows tools by tools/windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh strace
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

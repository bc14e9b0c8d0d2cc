#!/usr/bin/env bash
# Builds vek with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh libbenchmark-dev
cmake -S . -B build -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=ON -DVEK_BENCH=ON
cmake --build build
status=0
ctest --test-dir build --output-on-failure -j "$(nproc)" || status=$?
# ctest names the skipped tests but not why: their reasons are in its log.
awk '/: Skipped$/ { getline reason; next } /^\[  SKIPPED \] / && $4 ~ /\./ && !seen[$4]++ { print "skipped: " $4 ": " reason }' \
  build/Testing/Temporary/LastTest.log
exit "$status"

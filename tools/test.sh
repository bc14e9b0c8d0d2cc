#!/usr/bin/env bash
# Builds vek with its tests and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh libbenchmark-dev
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEK_TESTS=ON -DVEK_BENCH=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"

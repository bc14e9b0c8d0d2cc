#!/usr/bin/env bash
# Builds vek, writes a sample game into ./sample-game and extracts its
# script there, then shows where the script is and how it begins.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target vek vek-mkgame >/dev/null

./build/vek-mkgame sample-game
(cd sample-game && ../build/vek -e sample.txt)
echo
echo "Script written to $(pwd)/sample-game/sample.txt; its first lines:"
head -n 12 sample-game/sample.txt
echo
echo "The programs are build/vek and build/vek-mkgame. Edit sample-game/sample.txt,"
echo "then write it back into the sample game: (cd sample-game && ../build/vek sample.txt)"

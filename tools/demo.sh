#!/usr/bin/env bash
# Builds vek, writes a sample game into ./sample-game and extracts its
# script there (keeping an edited one as sample.txt.bak), then shows where
# the script is and how it begins.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target vek vek-mod vek-mkgame >/dev/null

./build/vek-mkgame --force sample-game
# An edited sample script is kept by the extraction as sample.txt.bak.
before=$( (cat sample-game/sample.txt 2>/dev/null || true) | md5sum)
(cd sample-game && ../build/vek -e sample.txt)
if [ -f sample-game/sample.txt.bak ] && [ "$(md5sum <sample-game/sample.txt.bak)" = "$before" ]; then
  echo "Your edited script was kept as $(pwd)/sample-game/sample.txt.bak"
fi
echo
echo "Script written to $(pwd)/sample-game/sample.txt; its first lines:"
head -n 12 sample-game/sample.txt
echo
echo "The programs are build/vek, build/vek-mod and build/vek-mkgame. Edit sample-game/sample.txt,"
echo "then write it back into the sample game: (cd sample-game && ../build/vek sample.txt)"
echo "and write what you changed as a mod: (cd sample-game && ../build/vek-mod diff -o my.mod)"

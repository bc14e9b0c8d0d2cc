#!/usr/bin/env bash
# Instructions of whole-process runs, counted by callgrind (repeatable, unlike
# wall-clock time), next to the floor: cat of the two game files.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh valgrind
cmake -S . -B build-callgrind -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-callgrind --target vek vek-mkgame >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
./build-callgrind/vek-mkgame "$dir"
vek=$(pwd)/build-callgrind/vek

count() {  # instructions of one command run in the game directory
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
}
floor=$(count cat orion2~1.exe techname.lbx)
extract=$(count "$vek" -e s.txt)
cp "$dir/s.txt" "$dir/t.txt"
# Measured where the originals are kept already, as on every translation but
# a directory's first.
(cd "$dir" && "$vek" t.txt >/dev/null)
translate=$(count "$vek" t.txt)
printf '%-34s %12s %8s %8s\n' run instructions ratio target
printf '%-34s %12d %8s\n' "floor: cat orion2~1.exe techname.lbx" "$floor" 1.00
for row in "extraction:$extract:3" "translation:$translate:4"; do
  IFS=: read -r name n limit <<<"$row"
  awk -v name="$name" -v n="$n" -v f="$floor" -v limit="$limit" 'BEGIN {
    r = n / f
    printf "%-34s %12d %8.2f %7s%s\n", name, n, r, "<= " limit, (r <= limit ? "" : "  MISSED")
  }'
done

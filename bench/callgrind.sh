#!/usr/bin/env bash
# Instructions of whole-process runs, counted by callgrind (repeatable, unlike
# wall-clock time), next to the floor: cat of the two game files. Prints each
# run's ratio to the floor and whether its bound holds; fails only when a
# bound is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh valgrind
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vek vek-mkgame >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
./build/vek-mkgame "$dir"
vek=$(pwd)/build/vek

count() {  # instructions of one command run in the game directory
  (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
}
floor=$(count cat orion2~1.exe techname.lbx)
extract=$(count "$vek" -e s.txt)
cp "$dir/s.txt" "$dir/t.txt"
translate=$(count "$vek" t.txt)
printf '%-34s %12s %8s %8s\n' run instructions ratio bound
printf '%-34s %12d %8s\n' "floor: cat orion2~1.exe techname.lbx" "$floor" 1.00
broken=0
for row in "extraction:$extract:2.5" "translation:$translate:3"; do
  IFS=: read -r name n limit <<<"$row"
  awk -v name="$name" -v n="$n" -v f="$floor" -v limit="$limit" 'BEGIN {
    r = n / f
    printf "%-34s %12d %8.2f %7s  %s\n", name, n, r, "<= " limit, (r <= limit ? "holds" : "BROKEN")
    exit(r <= limit ? 0 : 1)
  }' || broken=1
done
exit "$broken"

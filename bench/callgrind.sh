#!/usr/bin/env bash
# Instructions of whole-process runs, counted by callgrind (repeatable, unlike
# wall-clock time), next to the floor: cat of the two game files. Prints each
# run's ratio to the floor and whether its bound holds; fails only when a
# bound is broken.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh valgrind
cmake -S . -B build-callgrind -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-callgrind --target vek vek-mkgame >/dev/null
"${CC:-cc}" -O2 -o build-callgrind/edition-floor bench/edition_floor.c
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
# The check of the kept executable's edition, which every translation but
# a directory's first makes, at its floor: both executables read and
# compared whole, less the floor program's own start-up.
check=$(($(count "$(pwd)/build-callgrind/edition-floor" vek-originals/orion2~1.exe orion2~1.exe) -
  $(count "$(pwd)/build-callgrind/edition-floor")))
translate_limit=$(awk -v f="$floor" -v c="$check" 'BEGIN { printf "%.3f", 3 + c / f }')
printf '%-34s %12s %8s %8s\n' run instructions ratio bound
printf '%-34s %12d %8s\n' "floor: cat orion2~1.exe techname.lbx" "$floor" 1.00
printf '%-34s %12d   (translation bound: 3 x cat + this)\n' "floor: edition check" "$check"
broken=0
for row in "extraction:$extract:2.5" "translation:$translate:$translate_limit"; do
  IFS=: read -r name n limit <<<"$row"
  awk -v name="$name" -v n="$n" -v f="$floor" -v limit="$limit" 'BEGIN {
    r = n / f
    printf "%-34s %12d %8.2f %7s  %s\n", name, n, r, "<= " limit, (r <= limit ? "holds" : "BROKEN")
    exit(r <= limit ? 0 : 1)
  }' || broken=1
done

# The cost per byte of each shape of script: the sample script grown by one
# kind of filler between the first two records of TECHFIELDS (or, for long
# names, by longer names in TECHFIELDS and TECHNOLOGIES), translated at two
# sizes; the difference in instructions over the difference in bytes.
# Reported, not bounded.
padded() {  # $1 filler, $2 bytes of it
  perl -0777 -e '
    my ($filler, $n) = @ARGV[1, 2];
    open my $f, "<:raw", $ARGV[0] or die; my $s = <$f>;
    my $pad = $filler x int($n / length $filler);
    $s =~ s/(\[TECHFIELDS\]\r\n[^\n]*\n)/$1$pad/ or die; print $s' "$dir/s.txt" "$1" "$2"
}
long_names() {  # every TF and Tech name $1 characters long
  perl -0777 -e '
    my $name = "N" x $ARGV[1];
    open my $f, "<:raw", $ARGV[0] or die; my $s = <$f>;
    $s =~ s/^((?:TF|Tech)\d+\s*: )"(?:[^"]|"")*"/$1"$name"/mg; print $s' "$dir/s.txt" "$1"
}
per_byte() {  # $1 smaller script, $2 larger: instructions per added byte
  cp "$1" "$dir/a.txt"
  cp "$2" "$dir/b.txt"
  local a b
  a=$(count "$vek" a.txt)
  b=$(count "$vek" b.txt)
  awk -v a="$a" -v b="$b" -v sa="$(wc -c <"$1")" -v sb="$(wc -c <"$2")" 'BEGIN { printf "%.2f", (b - a) / (sb - sa) }'
}
printf '\n%-34s %12s\n' "script shape" "instr/byte"
shapes=(
  "CRLF blank lines:\r\n"
  "LF blank lines:\n"
  "runs of blanks:                                \t\t\t\t                            \r\n"
  "comment lines:/ a comment line of the kind players leave beside their edits, 64 chars\r\n"
  "commented records:/TF0  : \"Old name\"                                ,44025,14277, 2270,2169073052, 70635;\r\n"
)
for row in "${shapes[@]}"; do
  name=${row%%:*}
  filler=$(printf '%b' "${row#*:}x")
  filler=${filler%x}
  padded "$filler" $((1 << 20)) >"$dir/small.txt"
  padded "$filler" $((2 << 20)) >"$dir/large.txt"
  printf '%-34s %12s\n' "$name" "$(per_byte "$dir/small.txt" "$dir/large.txt")"
done
long_names 4000 >"$dir/small.txt"
long_names 8000 >"$dir/large.txt"
printf '%-34s %12s\n' "long names" "$(per_byte "$dir/small.txt" "$dir/large.txt")"
exit "$broken"

#!/usr/bin/env bash
# vek-mod's instructions against vek's, counted by callgrind on the sample
# game, with their bounds; fails only when a bound is broken:
# - apply of a mod that changes every field and name of every table, at
#   most 2 times a translation of the same changes (room for the one
#   reader of the mod file, which every line goes through);
# - diff of that game, at most 2 times an extraction;
# - export of every table of that game, at most 2 times an extraction;
# - import of the sheets of every table with every field changed, against
#   a translation: measured and shown with its goal of 2 times, which it
#   does not meet yet (reading the cells, the mod's text for the log, and
#   apply's own work on top), so it fails no run;
#   all without the edition's CRC-32 (the inclusive instructions of
#   vek::crc32, which is kept out of line for this), bounded on its own:
# - vek::crc32 per byte hashed (the executable, and the kept originals that
#   the log of applied mods is made over), at most zlib's crc32 per byte;
# - a mod of 100 MB of long comment lines is read in the memory of a small
#   one (peak resident set, within 2 MiB);
# - a line of many mods applied together, or merged, costs what a line of a
#   few does: per line, what 400 copies of a mod add over 200 is at most 1.5
#   times what 20 add over 10;
# - remove of one mod of 20 logged mods that each change 200 fields, at
#   most 1.5 times the apply of those 20; list of them, at most that
#   remove; and remove's cost per line as apply's, copies logged apart.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh valgrind zlib1g-dev time
build="build-callgrind-mod"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vek vek-mod vek-mkgame >/dev/null
bin=$(pwd)/$build
werror=()
[ "${VEK_WERROR:-OFF}" = ON ] && werror=(-Werror)
cc -O2 -Wall -Wextra -Wpedantic -Wconversion "${werror[@]}" -o "$bin/zlib_crc32" bench/zlib_crc32.c -lz

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin/vek-mkgame" "$dir/game" >/dev/null
(cd "$dir/game" && "$bin/vek" -e s.txt >/dev/null)
perl bench/every-field.pl doc/script-format.md "$dir/game/s.txt" >"$dir/game/t.txt"
for d in translated applied modded imported; do cp -r "$dir/game" "$dir/$d"; done
# The mod: the changed script translated in a copy, and diffed there
# against the originals that the translation kept.
(cd "$dir/modded" && "$bin/vek" t.txt >/dev/null)
rc=0
(cd "$dir/modded" && "$bin/vek-mod" diff -o "$dir/every.mod") || rc=$?
[ "$rc" -eq 1 ] || { echo "vek-mod diff of the changed game: exit status $rc, expected 1" >&2; exit 1; }
# Measured where the originals are kept already, as on every run but a
# directory's first: the unchanged script translated once before.
(cd "$dir/translated" && "$bin/vek" s.txt >/dev/null)
(cd "$dir/applied" && "$bin/vek" s.txt >/dev/null)
(cd "$dir/imported" && "$bin/vek" s.txt >/dev/null)
# The sheets a player who changed every field would save: the changed
# game's rows under the first rows (the fingerprints) of the game's own.
mkdir "$dir/sheets" "$dir/game-sheets" "$dir/modded-sheets"
(cd "$dir/game" && "$bin/vek-mod" export -o "$dir/game-sheets")
(cd "$dir/modded" && "$bin/vek-mod" export -o "$dir/modded-sheets")
for f in "$dir/game-sheets/"*.csv; do
  { head -n 1 "$f"; tail -n +2 "$dir/modded-sheets/${f##*/}"; } >"$dir/sheets/${f##*/}"
done

run() {  # $1 name, $2 directory, $3 expected exit status, then the command
  local name=$1 where=$2 expect=$3 rc=0
  shift 3
  (cd "$where" && valgrind --tool=callgrind --callgrind-out-file="$dir/$name.cg" "$@" >/dev/null 2>"$dir/$name.log") ||
    rc=$?
  if [ "$rc" -ne "$expect" ]; then
    echo "$name: exit status $rc, expected $expect:" >&2
    cat "$dir/$name.log" >&2
    exit 1
  fi
}
total() { sed -n 's/^totals: //p' "$dir/$1.cg"; }
inclusive() {  # $1 name, $2 a pattern of the function's line: its inclusive instructions
  callgrind_annotate --inclusive=yes --threshold=100 "$dir/$1.cg" 2>/dev/null |
    awk -v fn="$2" '!found && $0 ~ fn { gsub(",", "", $1); print $1; found = 1 } END { if (!found) print 0 }'
}
vek_crc=':vek::crc32\\('
zlib_crc=':crc32 \\[.*libz'

run translate "$dir/translated" 0 "$bin/vek" t.txt
run apply "$dir/applied" 0 "$bin/vek-mod" apply "$dir/every.mod"
run extract "$dir/modded" 0 "$bin/vek" -e x.txt
run diff "$dir/modded" 1 "$bin/vek-mod" diff -o d.mod
run zlib "$dir/game" 0 "$bin/zlib_crc32" orion2~1.exe
run export "$dir/modded" 0 "$bin/vek-mod" export -o "$dir/modded-sheets"
run import "$dir/imported" 0 "$bin/vek-mod" import "$dir/sheets/"*.csv
# What is measured is the real work: the applied game is the translated one,
# byte for byte, and the measured diff is the mod.
for f in orion2~1.exe techname.lbx; do
  cmp "$dir/translated/$f" "$dir/applied/$f" || { echo "apply and translation differ in $f" >&2; exit 1; }
  cmp "$dir/translated/$f" "$dir/imported/$f" || { echo "import and translation differ in $f" >&2; exit 1; }
done
cmp "$dir/every.mod" "$dir/modded/d.mod"

broken=0
verdict() {  # $1 value, $2 bound: prints the bound and whether it holds
  awk -v v="$1" -v b="$2" 'BEGIN { printf "%7s  %s\n", "<= " b, (v <= b ? "holds" : "BROKEN"); exit(v <= b ? 0 : 1) }' ||
    broken=1
}
printf '%-40s %12s %10s %12s %7s\n' run instructions CRC-32 "without it" ratio
row() {  # $1 label, $2 run, $3 reference run, $4 bound, or "goal N" for one not met yet
  local n c r ratio
  n=$(total "$2")
  c=$(inclusive "$2" "$vek_crc")
  r=$(total "$3")
  ratio=$(awk -v a=$((n - c)) -v b="$r" 'BEGIN { print a / b }')
  printf '%-40s %12d %10d %12d %7.3f ' "$1" "$n" "$c" $((n - c)) "$ratio"
  if [[ $4 == "goal "* ]]; then
    awk -v v="$ratio" -v b="${4#goal }" 'BEGIN { printf "%7s  %s\n", "goal " b, (v <= b ? "met" : "not met yet") }'
  else
    verdict "$ratio" "$4"
  fi
}
printf '%-40s %12d\n' "translation (vek t.txt)" "$(total translate)"
row "apply of every field (vek-mod apply)" apply translate 2
printf '%-40s %12d\n' "extraction (vek -e x.txt)" "$(total extract)"
row "diff of every field (vek-mod diff)" diff extract 2
row "export of every table (vek-mod export)" export extract 2
row "import of every field (vek-mod import)" import translate "goal 2"

# One edition is the CRC of the whole executable: apply computes one, of
# the game it changes, and the print of the kept originals that its log is
# made over, the CRC of both kept files; zlib's is one call over the
# executable's bytes. Compared per byte hashed.
exe_bytes=$(wc -c <"$dir/game/orion2~1.exe")
kept_bytes=$(cat "$dir/applied/vek-originals/"* | wc -c)
hashed=$((exe_bytes + kept_bytes))
ours=$(inclusive apply "$vek_crc")
theirs=$(inclusive zlib "$zlib_crc")
[ "$theirs" -gt 0 ] || { echo "no call of zlib's crc32 was counted" >&2; exit 1; }
printf '\n%-40s %12s %10s\n' "CRC-32 (per byte hashed)" instructions "per byte"
per_byte() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '%-40s %12d %10s\n' "zlib crc32, the executable" "$theirs" "$(per_byte "$theirs" "$exe_bytes")"
printf '%-40s %12d %10s ' "vek::crc32 in apply ($hashed bytes)" "$ours" "$(per_byte "$ours" "$hashed")"
verdict "$(per_byte "$ours" "$hashed")" "$(per_byte "$theirs" "$exe_bytes")"

# Peak memory of reading a mod: a small one against one of 100 MB, nearly
# all of it in comment lines of about 1 MB each.
head2=$(head -n 2 "$dir/every.mod")
printf '%s\n[TECHFIELDS]\nTF0 1: 44025 -> 44026\n' "$head2" >"$dir/game/small.mod"
{
  printf '%s\n' "$head2"
  perl -e 'my $l = "/" . ("a comment line of the kind a modder leaves, long " x 20972) . "\n"; print $l for 1 .. 100'
  printf '[TECHFIELDS]\nTF0 1: 44025 -> 44026\n'
} >"$dir/game/big.mod"
rss() {  # peak resident KiB of a dry run of the mod $1
  (cd "$dir/game" && /usr/bin/time -f %M "$bin/vek-mod" apply --dry-run "$1" 2>&1 >/dev/null | tail -n 1)
}
small=$(rss small.mod)
big=$(rss big.mod)
printf '\n%-40s %12s\n' "peak memory of apply --dry-run" KiB
printf '%-40s %12d\n' "a mod of one change" "$small"
printf '%-40s %12d %10s ' "the same with 100 MB of comments" "$big" "+$((big - small))"
verdict $((big - small)) 2048

# The cost of a line as mods pile up: copies of the every-field mod applied
# together (a dry run: the merge is the work) and merged into one mod, the
# instructions that 400 copies add over 200, per line, against what 20 add
# over 10.
lines=$(grep -c ': .* -> ' "$dir/every.mod")
copies=()
for n in $(seq 400); do copies+=("../every.mod"); done
for n in 10 20 200 400; do
  run "copies$n" "$dir/game" 0 "$bin/vek-mod" apply --dry-run "${copies[@]:0:$n}"
  run "merged$n" "$dir/game" 0 "$bin/vek-mod" merge -o "$dir/merged.mod" "${copies[@]:0:$n}"
done
# A merge reads no game, so it names no record: it is the mod without the
# comment lines that name them.
grep -av '^//' "$dir/every.mod" | cmp - "$dir/merged.mod" ||
  { echo "the copies merged are not the mod" >&2; exit 1; }
per_line() { awk -v a="$(total "$1$3")" -v b="$(total "$1$2")" -v n=$(($3 - $2)) -v l="$lines" \
  'BEGIN { printf "%.1f", (a - b) / (n * l) }'; }
printf '\n%-40s %12s %12s\n' "N copies of the mod ($lines lines each)" "20 over 10" "400 over 200"
for what in copies:apply merged:merge; do
  few=$(per_line "${what%%:*}" 10 20)
  many=$(per_line "${what%%:*}" 200 400)
  printf '%-40s %12s %12s ' "${what#*:}, per line" "$few" "$many"
  verdict "$many" "$(awk -v f="$few" 'BEGIN { printf "%.1f", 1.5 * f }')"
done

# A mod manager's commands: 20 mods on fields apart, 200 change lines each,
# cut from the every-field mod (its lines of values: a name may span lines),
# applied in one run, then one taken out.
awk -v dir="$dir" 'NR <= 2 { head = head $0 "\n"; next }
  /^\[/ { section = $0; next }
  /^[^ "]+ [0-9]+: [^"]* -> [^"]*$/ { k = int(n / 200); n++; if (k >= 20) exit
           f = dir "/part" k ".mod"
           if (!(f in started)) { printf "%s", head > f; started[f] = 1 }
           if (last[f] != section) { print section > f; last[f] = section }
           print > f }' "$dir/every.mod"
parts=()
for k in $(seq 0 19); do parts+=("$dir/part$k.mod"); done
for d in mods20 removed20; do cp -r "$dir/applied" "$dir/$d"; (cd "$dir/$d" && "$bin/vek-mod" restore >/dev/null); done
run apply20 "$dir/mods20" 0 "$bin/vek-mod" apply "${parts[@]}"
(cd "$dir/removed20" && "$bin/vek-mod" apply "${parts[@]}" >/dev/null)
run list20 "$dir/removed20" 0 "$bin/vek-mod" list
run remove20 "$dir/removed20" 0 "$bin/vek-mod" remove part5.mod
printf '\n%-40s %12s %10s %12s %7s\n' "20 mods of 200 lines" instructions CRC-32 "without it" ratio
# Both sides without the edition's CRC-32, counted apart.
row_apart() {  # $1 label, $2 run, $3 reference run, $4 bound
  local n c r rc ratio
  n=$(total "$2")
  c=$(inclusive "$2" "$vek_crc")
  r=$(total "$3")
  rc=$(inclusive "$3" "$vek_crc")
  ratio=$(awk -v a=$((n - c)) -v b=$((r - rc)) 'BEGIN { print a / b }')
  printf '%-40s %12d %10d %12d %7.3f ' "$1" "$n" "$c" $((n - c)) "$ratio"
  verdict "$ratio" "$4"
}
printf '%-40s %12d %10d %12d\n' "apply of the 20" "$(total apply20)" "$(inclusive apply20 "$vek_crc")" \
  $(($(total apply20) - $(inclusive apply20 "$vek_crc")))
row_apart "remove of one of them" remove20 apply20 1.5
row_apart "list of the 20" list20 remove20 1

# Remove's cost per line: copies of the every-field mod, each of its own
# bytes (a comment apart) so that each is logged, one taken out.
for n in 10 20 200 400; do
  cp -r "$dir/applied" "$dir/log$n"
  (cd "$dir/log$n" && "$bin/vek-mod" restore >/dev/null)
  named=()
  for k in $(seq "$n"); do
    { cat "$dir/every.mod"; echo "/ copy $k"; } >"$dir/log$n/c$k.mod"
    named+=("c$k.mod")
  done
  (cd "$dir/log$n" && "$bin/vek-mod" apply "${named[@]}" >/dev/null)
  run "removes$n" "$dir/log$n" 0 "$bin/vek-mod" remove --dry-run c1.mod
done
few=$(per_line removes 10 20)
many=$(per_line removes 200 400)
printf '\n%-40s %12s %12s\n' "remove of 1 of N logged copies" "20 over 10" "400 over 200"
printf '%-40s %12s %12s ' "remove, per line" "$few" "$many"
verdict "$many" "$(awk -v f="$few" 'BEGIN { printf "%.1f", 1.5 * f }')"
exit "$broken"

#!/usr/bin/env bash
# Instructions of whole-process runs, counted by callgrind (repeatable, unlike
# wall-clock time). Each run of vek is bounded by the plain C program that
# does the same job (bench/plain_extract.c, bench/plain_translate.c), built
# and measured here in the same run, after their output has been checked to
# be byte-identical to vek's; the ratio to `cat` of the two game files is
# printed too. Then the translation's cost per byte of each shape of script
# in each placement, whose spread (max / min) is bounded. Fails when a bound
# is broken or an output differs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh valgrind
cmake -S . -B build-callgrind -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build-callgrind --target vek vek-mkgame >/dev/null
# The plain programs are built as vek is: optimised, static.
mkdir -p build-callgrind/plain
for p in plain_extract plain_translate; do
  ${CC:-cc} -std=gnu11 -O3 -static -Wall -Wextra -Werror -o "build-callgrind/plain/$p" "bench/$p.c"
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
game=$dir/game
mkdir "$game"
./build-callgrind/vek-mkgame "$game" >/dev/null
vek=$(pwd)/build-callgrind/vek
plain=$(pwd)/build-callgrind/plain

count() {  # instructions of one command run in the game directory $game
  (cd "$game" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
}
same() {  # $1 what, then pairs of files that must be equal
  local what=$1
  shift
  while [ $# -gt 0 ]; do
    if ! cmp -s "$1" "$2"; then
      echo "BROKEN: $what: $1 and $2 differ" >&2
      exit 1
    fi
    shift 2
  done
}

floor=$(count cat orion2~1.exe techname.lbx)
extract=$(count "$vek" -e s.txt)
plain_extract=$(count "$plain/plain_extract" p.txt)
same "plain C extraction" "$game/s.txt" "$game/p.txt"

# Translations are measured where the originals are kept already, as on
# every translation but a directory's first.
cp "$game/s.txt" "$game/t.txt"
(cd "$game" && "$vek" t.txt >/dev/null)
# The plain translation checked against vek's on an edited script: names,
# values, a label and references to it and to another, comments, blank
# lines, LF line ends. Each edit must take.
perl -0777 -pe '
  s/^TF7(\s*): "[^"\n]*"/Laser$1: "A ""new"" name\r\nover two lines"/m or die "label\n";
  s/^(TF8\s*: "[^"]*"\s*),\d+/$1,000012/m or die "value\n";
  s/^(Tech3\s*:\s*)"[^"]*"/$1"Gamma"/m or die "name\n";
  s/(\[BUILDINGS\]\r\n"[^"\r\n]*"\s*,\s*\d+\s*,)\s*\d+/$1   Laser/ or die "reference\n";
  s/(\[BUILDINGS\]\r\n[^\n]*\n"[^"\r\n]*"\s*,\s*\d+\s*,)\s*\d+/$1     TF3/ or die "reference\n";
  s/"Orion2 sample 1.40"/"Orion2 v2"/ or die "version\n";
  s/(\[BUILDINGS\]\r\n)/$1\/ a comment\r\n\r\n \t\r\n/ or die "comment\n";
  s/\r\n/\n/g' \
  "$game/s.txt" >"$game/e.txt"
for who in vek plain; do
  cp -a "$game" "$dir/$who"
  if [ $who = vek ]; then
    (cd "$dir/$who" && "$vek" e.txt >/dev/null)
  else
    (cd "$dir/$who" && "$plain/plain_translate" e.txt)
  fi
done
same "plain C translation of an edited script" "$dir/vek/orion2~1.exe" "$dir/plain/orion2~1.exe" \
  "$dir/vek/techname.lbx" "$dir/plain/techname.lbx"
cmp -s "$game/orion2~1.exe" "$dir/vek/orion2~1.exe" && { echo "BROKEN: the edited script changed nothing" >&2; exit 1; }
rm -rf "$dir/vek" "$dir/plain"
translate=$(count "$vek" t.txt)
cp "$game/orion2~1.exe" "$dir/vek.exe"
cp "$game/techname.lbx" "$dir/vek.lbx"
plain_translate=$(count "$plain/plain_translate" t.txt)
same "plain C translation" "$game/orion2~1.exe" "$dir/vek.exe" "$game/techname.lbx" "$dir/vek.lbx"

printf '%-38s %12s %8s %13s\n' run instructions "to cat" "to plain C"
printf '%-38s %12d %8s\n' "cat orion2~1.exe techname.lbx" "$floor" 1.00
printf '%-38s %12d %8.2f\n' "plain C extraction" "$plain_extract" "$(awk -v n="$plain_extract" -v f="$floor" 'BEGIN { print n / f }')"
printf '%-38s %12d %8.2f\n' "plain C translation" "$plain_translate" "$(awk -v n="$plain_translate" -v f="$floor" 'BEGIN { print n / f }')"
broken=0
bound=1.2
for row in "extraction (vek -e s.txt):$extract:$plain_extract" "translation (vek t.txt):$translate:$plain_translate"; do
  IFS=: read -r name n base <<<"$row"
  awk -v name="$name" -v n="$n" -v f="$floor" -v b="$base" -v limit="$bound" 'BEGIN {
    r = n / b
    printf "%-38s %12d %8.2f %5.2f <= %s  %s\n", name, n, n / f, r, limit, (r <= limit ? "holds" : "BROKEN")
    exit(r <= limit ? 0 : 1)
  }' || broken=1
done

# The cost per byte of each shape of script in each placement: the sample
# script (with CR LF line ends, or all turned to LF) grown by one kind of
# filler at one place, or by longer names, translated at two sizes; the
# difference in instructions over the difference in bytes. Placements: one
# block between the first two records of TECHFIELDS, spread between every
# two records of the script, at the start of TECHFIELDS (before its first
# record) and at its end (after its last). Long names: TF1's name (block),
# every TF and Tech name (spread), TF0's (start) or TF82's (end).
shapes=(
  "CR LF blank lines:\r\n"
  "LF blank lines:\n"
  "runs of blanks:                                \t\t\t\t                            \r\n"
  "comment lines:/ a comment line of the kind players leave beside their edits, 64 chars\r\n"
  "commented records:/TF0  : \"Old name\"                                ,44025,14277, 2270,2169073052, 70635;\r\n"
  "long names:"
)
placements=(block spread start end)
small=$((256 << 10))
jobs=()
for shape in "${shapes[@]}"; do
  for place in "${placements[@]}"; do
    for eol in crlf lf; do jobs+=("${shape%%:*}|$place|$eol"); done
  done
done
# shellcheck disable=SC2317 # grow and measure run in the shells xargs starts
grow() {  # $1 shape, $2 placement, $3 eol, $4 bytes: the grown script on stdout
  local filler="" shape
  for shape in "${shapes[@]}"; do
    [ "${shape%%:*}" = "$1" ] && filler=$(printf '%b' "${shape#*:}x") && filler=${filler%x}
  done
  perl -0777 -e '
    my ($shape, $place, $eol, $filler, $n) = @ARGV[1 .. 5];
    open my $f, "<:raw", $ARGV[0] or die; my $s = <$f>;
    if ($eol eq "lf") {
      $s =~ s/\r\n/\n/g;
      $filler =~ s/\r\n/\n/g unless $shape =~ /^CR LF/;
    }
    my $nl = $eol eq "lf" ? "\n" : "\r\n";
    if ($shape eq "long names") {
      my ($re, $count) = $place eq "block" ? ("TF1", 1) : $place eq "start" ? ("TF0", 1)
                       : $place eq "end" ? ("TF82", 1) : ("(?:TF|Tech)\\d+", 295);
      my $name = "N" x int($n / $count);
      my $done = ($s =~ s/^((?:$re)\s*: )"(?:[^"]|"")*"/$1"$name"/mg);
      die "long names: $done\n" unless $done == $count;
      print $s; exit;
    }
    my $gaps = $place eq "spread" ? 579 : 1;
    my $pad = $filler x int($n / $gaps / length $filler);
    my $done;
    if ($place eq "block") { $done = ($s =~ s/(\[TECHFIELDS\]$nl[^\n]*\n)/$1$pad/) }
    elsif ($place eq "start") { $done = ($s =~ s/(\[TECHFIELDS\]$nl)/$1$pad/) }
    elsif ($place eq "end") { $done = ($s =~ s/(\[TECHFIELDS\]$nl.*?;$nl)(\[END\]$nl)/$1$pad$2/s) }
    else { $done = ($s =~ s/;$nl(?!\[END\])/;$nl$pad/g) }
    die "$place: $done\n" unless $done == $gaps;
    print $s' "$game/s.txt" "$1" "$2" "$3" "$filler" "$4"
}
# shellcheck disable=SC2317
measure() {  # one job: "shape|placement|eol" -> the line "shape|placement|eol|instr/byte"
  local shape place eol
  IFS='|' read -r shape place eol <<<"$1"
  local work
  work=$(mktemp -d "$dir/job.XXXXXX")
  local sizes=("$small" $((2 * small)))
  # One name holds at most 16,383 characters. Kept below 8 KiB: from
  # there on glibc's memcpy moves bytes with `rep movsb`, which callgrind
  # counts as one instruction per byte moved (see doc/performance.md).
  [ "$shape" = "long names" ] && [ "$place" != spread ] && sizes=(4000 8000)
  local n=() bytes=()
  for size in "${sizes[@]}"; do
    # Each from the same game files: a translation compares the names it
    # reads with those the archive holds.
    rm -rf "$work/game"
    cp -a "$game" "$work/game"
    grow "$shape" "$place" "$eol" "$size" >"$work/game/g.txt"
    bytes+=("$(wc -c <"$work/game/g.txt")")
    local out
    out=$(cd "$work/game" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$vek" g.txt 2>&1)
    grep -q '^No error\.' <<<"$out" || { echo "BROKEN: $1 at $size bytes: $(tail -1 <<<"$out")" >&2; exit 1; }
    n+=("$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' <<<"$out")")
  done
  rm -rf "$work"
  awk -v j="$1" -v a="${n[0]}" -v b="${n[1]}" -v sa="${bytes[0]}" -v sb="${bytes[1]}" \
    'BEGIN { printf "%s|%.2f\n", j, (b - a) / (sb - sa) }'
}
export -f grow measure
export game dir vek small
# Functions see the shapes through the environment: arrays do not export.
export SHAPES_DECL
SHAPES_DECL=$(declare -p shapes)
# shellcheck disable=SC2016 # expanded by the shell that xargs starts
results=$(printf '%s\n' "${jobs[@]}" |
  xargs -d '\n' -P "$(nproc)" -I{} bash -c 'eval "$SHAPES_DECL"; measure "$1"' _ {}) || exit 1

printf '\n%-20s' "instr/byte"
for place in "${placements[@]}"; do printf '%8s %-7s' "$place" ""; done
printf '\n%-20s' "script shape"
for place in "${placements[@]}"; do printf '%8s %-7s' "CR LF" "LF"; done
printf '\n'
for shape in "${shapes[@]}"; do
  name=${shape%%:*}
  printf '%-20s' "$name"
  for place in "${placements[@]}"; do
    for eol in crlf lf; do
      v=$(awk -F'|' -v k="$name|$place|$eol" '$1 "|" $2 "|" $3 == k { print $4 }' <<<"$results")
      if [ $eol = crlf ]; then printf '%8s ' "$v"; else printf '%-7s' "$v"; fi
    done
  done
  printf '\n'
done
awk -F'|' -v limit=2 '
  { if (min == "" || $4 < min) { min = $4; lo = $1 " " $2 " " $3 } if ($4 > max) { max = $4; hi = $1 " " $2 " " $3 } }
  END {
    r = max / min
    printf "spread: %.2f (%s) / %.2f (%s) = %.2f <= %d  %s\n", max, hi, min, lo, r, limit, (r <= limit ? "holds" : "BROKEN")
    exit(r <= limit ? 0 : 1)
  }' <<<"$results" || broken=1
exit "$broken"

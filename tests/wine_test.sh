#!/usr/bin/env bash
# End-to-end cases of the Windows programs under Wine, against the Linux build:
#   tests/wine_test.sh LINUX_BUILD_DIR WINDOWS_DIR
# WINDOWS_DIR holds vek.exe and vek-mkgame.exe: the unpacked package.
# Every case prints one line; any failure ends the script with status 1.
set -uo pipefail
linux=$(cd "$1" && pwd)
windows=$(cd "$2" && pwd)
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fresh prefix each run, without the .NET and HTML engines Wine would offer
# to install at its first start.
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDLLOVERRIDES="mscoree,mshtml="
failed=0

check() {  # name, then a command that must succeed
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=1; fi
}
# Console text of a run, without the CR that the Windows console adds.
win_run() { (cd "$1" && shift && "$wine" "$windows/vek.exe" "$@" 2>/dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}"); }
lin_run() { (cd "$1" && shift && "$linux/vek" "$@"); }
banner="Sorbex 'Orion2v140' editor, v0.3 Oct 2005.
Rebuilt in portable C++ by the vek developers.
"
expect() {  # dir, expected mode line, expected result line, args...
  local dir=$1 mode=$2 result=$3
  shift 3
  local got
  got=$(win_run "$dir" "$@")
  [ "$got" = "$banner
$mode
$result" ]
}
fresh() { rm -rf "$work/$1" && mkdir -p "$work/$1" && "$linux/vek-mkgame" "$work/$1" "${2:-1}"; }

# The first start of Wine creates its prefix; keep that out of the cases.
"$wine" "$windows/vek.exe" >/dev/null 2>&1 || true

check "vek-mkgame.exe writes the same game as the Linux build's" bash -c "cd '$work' &&
  '$wine' '$windows/vek-mkgame.exe' mk-win 3 >/dev/null 2>&1 && '$linux/vek-mkgame' mk-lin 3 &&
  cmp mk-win/orion2~1.exe mk-lin/orion2~1.exe && cmp mk-win/techname.lbx mk-lin/techname.lbx"

fresh lin && fresh win
lin_run "$work/lin" -e s.txt >/dev/null
check "extraction prints its result" expect "$work/win" "Extraction mode." "No error." -e s.txt
check "extraction is byte-identical to the Linux build's" cmp "$work/lin/s.txt" "$work/win/s.txt"

sed -e 's/"Orion2 sample 1.40"/"Win 2"/' -e 's/^TF5  : "[^"]*"/TF5  : "Renamed \"\"q\"\""/' "$work/lin/s.txt" >"$work/edited.txt"
cp "$work/edited.txt" "$work/lin/t.txt" && cp "$work/edited.txt" "$work/win/t.txt"
lin_run "$work/lin" t.txt >/dev/null
check "translation prints its result" expect "$work/win" "Translation mode." "No error." t.txt
check "translated executable equals the Linux build's" cmp "$work/lin/orion2~1.exe" "$work/win/orion2~1.exe"
check "translated archive equals the Linux build's" cmp "$work/lin/techname.lbx" "$work/win/techname.lbx"
check "round trip: extracting again gives the edited script" \
  bash -c "cd '$work/win' && '$wine' '$windows/vek.exe' -e again.txt >/dev/null 2>&1 && cmp -s again.txt t.txt"

usage_case() {
  local out st
  out=$(win_run "$work/win")
  st=$?
  [ "$st" -eq 1 ] && [ "$out" = "$banner
Format: vek_v021.exe [-e] <filename>" ]
}
check "no argument: usage and status 1" usage_case
check "missing script" expect "$work/win" "Translation mode." "Could not open the file you specified" missing.txt
awk 'NR == 9 { sub(/,/, "") } { print }' "$work/lin/s.txt" >"$work/win/broken.txt"
sum=$(cat "$work/win/orion2~1.exe" "$work/win/techname.lbx" | md5sum)
check "broken script names its line" expect "$work/win" "Translation mode." "Line 9: Comma expected" broken.txt
check "broken script leaves the game files as they were" \
  bash -c "[ \"\$(cat '$work/win/orion2~1.exe' '$work/win/techname.lbx' | md5sum)\" = '$sum' ]"
check "script named as a game file" expect "$work/win" "Extraction mode." \
  "The file you specified is one of the game files" -e techname.lbx
rm "$work/win/techname.lbx"
check "missing archive" expect "$work/win" "Extraction mode." "Could not open techname.lbx" -e new.txt
check "failed extraction creates no script" test ! -e "$work/win/new.txt"

exit $failed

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
originals_case() {
  "$linux/vek-mkgame" "$work/orig" 1 >/dev/null &&
    cmp -s "$work/win/vek-originals/orion2~1.exe" "$work/orig/orion2~1.exe" &&
    cmp -s "$work/win/vek-originals/techname.lbx" "$work/orig/techname.lbx"
}
check "the first translation keeps the original game files" originals_case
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

# ---- The file layer on Windows -------------------------------------------
fresh ro && cp "$work/edited.txt" "$work/ro/t.txt"
sums() { (cd "$1" && cat orion2~1.exe techname.lbx | md5sum); }
ro_sum=$(sums "$work/ro")
(cd "$work/ro" && "$wine" cmd /c attrib +r techname.lbx >/dev/null 2>&1)
check "a read-only archive is refused" expect "$work/ro" "Translation mode." "Could not open techname.lbx" t.txt
check "a refused translation leaves both game files" test "$(sums "$work/ro")" = "$ro_sum"
check "a read-only archive is still extracted" expect "$work/ro" "Extraction mode." "No error." -e x.txt
(cd "$work/ro" && "$wine" cmd /c attrib -r techname.lbx >/dev/null 2>&1)

held_case() {  # the archive held open by another program while vek runs
  local ok=0
  mkfifo "$work/ctl"
  (cd "$work/ro" && exec "$wine" "${HOLD_FILE:-$windows/hold_file.exe}" techname.lbx <"$work/ctl" >"$work/held" 2>/dev/null) &
  exec 3>"$work/ctl"
  for _ in $(seq 100); do grep -q held "$work/held" 2>/dev/null && break; sleep 0.1; done
  expect "$work/ro" "Translation mode." "Could not open techname.lbx" t.txt || ok=1
  exec 3>&-
  wait
  rm -f "$work/ctl"
  [ "$ok" -eq 0 ] && [ "$(sums "$work/ro")" = "$ro_sum" ]
}
check "an archive another program holds open is refused before anything changes" held_case

mkdir "$work/ro/vek.lock"
check "a directory named like the lock file: extraction goes on" expect "$work/ro" "Extraction mode." "No error." -e y.txt
check "a directory named like the lock file: translation stops" expect "$work/ro" "Translation mode." \
  "Could not lock the game directory" t.txt
check "the directory named like the lock file stays" test -d "$work/ro/vek.lock"
rmdir "$work/ro/vek.lock"
check "translation of the edited script" expect "$work/ro" "Translation mode." "No error." t.txt
check "no lock file stays behind" bash -c "! ls -A '$work/ro' '$work/win' | grep -qi 'vek.lock'"

# A read-only game directory (a CD, a write-protected share): a read-only
# bind mount, which needs root.
if [ "$(id -u)" -eq 0 ] && mkdir "$work/cd" && mount --bind "$work/ro" "$work/cd" 2>/dev/null &&
  mount -o remount,bind,ro "$work/cd" 2>/dev/null; then
  mkdir "$work/out"
  check "a read-only game directory is extracted from" expect "$work/cd" "Extraction mode." "No error." \
    -e "$work/out/s.txt"
  check "what it extracts is the script" cmp -s "$work/out/s.txt" "$work/ro/t.txt"
  check "a read-only game directory is not translated into" expect "$work/cd" "Translation mode." \
    "Could not lock the game directory" t.txt
  umount "$work/cd"
else
  echo "skip a read-only game directory: a read-only bind mount needs root"
fi

exit $failed

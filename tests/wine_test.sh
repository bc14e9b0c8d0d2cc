#!/usr/bin/env bash
# End-to-end cases of the Windows programs under Wine, against the Linux build:
#   tests/wine_test.sh LINUX_BUILD_DIR WINDOWS_DIR
# WINDOWS_DIR holds vek.exe, vek-mod.exe and vek-mkgame.exe: the unpacked
# package.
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
# Console text of a run, without the CR that the Windows console adds. vek
# prints its banner before anything else: a run that printed nothing was
# never started (under load, Wine now and then fails to start a process),
# and it is started again, a few times at most.
win_run() {
  local dir=$1 out status
  shift
  for _ in 1 2 3; do
    status=0
    out=$(cd "$dir" && "$wine" "$windows/vek.exe" "$@" 2>/dev/null | tr -d '\r'; exit "${PIPESTATUS[0]}") || status=$?
    [ -n "$out" ] && break
  done
  printf '%s\n' "$out"
  return "$status"
}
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
$result" ] && return 0
  printf 'vek.exe %s printed:\n%s\n' "$*" "$got" >&2
  return 1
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
# A file of the player's under the lock's name (notes kept there): never
# taken for a lock, never deleted. Neither build writes a script there.
check "a script named like the lock file is refused" expect "$work/ro" "Extraction mode." \
  "The file you specified is one of the game files" -e vek.lock
check "the Linux build refuses that script as well" \
  bash -c "lin_out=\$(cd '$work/ro' && '$linux/vek' -e VEK.LOCK | tail -n 1); [ \"\$lin_out\" = 'The file you specified is one of the game files' ]"
printf 'my notes\n' >"$work/ro/vek.lock"
lock_sum=$(md5sum <"$work/ro/vek.lock")
check "a file named like the lock file: extraction goes on" expect "$work/ro" "Extraction mode." "No error." -e z.txt
check "a file named like the lock file: translation stops" expect "$work/ro" "Translation mode." \
  "Could not lock the game directory" t.txt
check "the file named like the lock file stays as it was" test "$(md5sum <"$work/ro/vek.lock")" = "$lock_sum"
rm "$work/ro/vek.lock"
check "translation of the edited script" expect "$work/ro" "Translation mode." "No error." t.txt
check "no lock file stays behind" bash -c "! ls -A '$work/ro' '$work/win' | grep -qi 'vek.lock'"

# Windows drops the trailing dots and spaces of a name's last part: "t.txt. "
# is t.txt, and what is named after the script (its copy, its new file) is
# named after t.txt. A leftover new file of t.txt is a plain file here, as a
# killed run leaves it.
trailing_case() {
  fresh tr && cp "$work/edited.txt" "$work/tr/t.txt" && echo "left by a killed run" >"$work/tr/t.txt.vek-new" &&
    expect "$work/tr" "Extraction mode." "No error." -e "t.txt. " &&
    cmp -s "$work/tr/t.txt" "$work/lin/s.txt" && cmp -s "$work/tr/t.txt.bak" "$work/edited.txt" &&
    { [ "$(cd "$work/tr" && ls | paste -sd' ' -)" = "orion2~1.exe t.txt t.txt.bak techname.lbx" ] ||
      { echo "     left: $(cd "$work/tr" && ls | paste -sd'|' -)"; false; }; }
}
check "-e 't.txt. ' over an edited t.txt keeps t.txt.bak and clears t.txt's leftover" trailing_case

names_case() {  # names that are a game file's, or no file's, once Windows has dropped their end
  local row ok=0 sum
  local game="The file you specified is one of the game files" none="Could not open the file you specified"
  local rows=("orion2~1.exe.|$game" "ORION2~1.EXE |$game" "techname.lbx. .|$game" "vek-originals.|$game"
    "vek-originals./x.txt|$game" "...|$none" " |$none")
  fresh nm && mkdir "$work/nm/vek-originals" || return 1
  sum=$(sums "$work/nm")
  for row in "${rows[@]}"; do
    expect "$work/nm" "Extraction mode." "${row#*|}" -e "${row%%|*}" || ok=1
  done
  [ "$ok" -eq 0 ] && test "$(sums "$work/nm")" = "$sum" &&
    [ "$(cd "$work/nm" && ls -A | paste -sd' ' -)" = "orion2~1.exe techname.lbx vek-originals" ] &&
    [ -z "$(ls -A "$work/nm/vek-originals")" ]
}
check "names that end in dots or spaces: a game file's refused as one, an empty one as no file" names_case

# A game directory on a partition that both systems use: each build takes
# the lock file the other leaves for a lock. The Linux build's stays, empty
# and private; a Windows run's goes with its run, unless its deletion never
# happened (the system stopped): then it is empty, with the umask's mode.
shared_case() {
  fresh sh && cp "$work/edited.txt" "$work/sh/t.txt" || return 1
  lin_run "$work/sh" -e s.txt >/dev/null && test -f "$work/sh/vek.lock" || return 1
  expect "$work/sh" "Translation mode." "No error." t.txt || return 1
  expect "$work/sh" "Extraction mode." "No error." -e u.txt || return 1
  rm -f "$work/sh/vek.lock" && : >"$work/sh/vek.lock" && chmod 644 "$work/sh/vek.lock"
  lin_out=$(lin_run "$work/sh" t.txt | tail -n 1)
  [ "$lin_out" = "No error." ] || { echo "     linux said: $lin_out"; return 1; }
  [ "$(stat -c %a "$work/sh/vek.lock")" = 600 ] && cmp -s "$work/sh/u.txt" "$work/sh/t.txt"
}
check "a shared game directory: each build locks over the lock file the other left" shared_case

# ---- Flows run by both builds ------------------------------------------------
# Each flow runs in two copies of one game directory, one for each build: the
# console text, the exit status and every file left behind must be the same.
# What differs is printed under the case's FAIL line.
tree_of() {  # every name under a directory, each file with its checksum
  # (the Linux build's lock file, which stays where a Windows run's goes, aside)
  (cd "$1" && find . -mindepth 1 ! -path ./vek.lock | LC_ALL=C sort | while IFS= read -r f; do
    if [ -f "$f" ]; then echo "$f $(md5sum <"$f" | cut -c1-32)"; else echo "$f/"; fi
  done)
}
pair() { fresh "L.$1" "${2:-1}" && fresh "W.$1" "${2:-1}"; }
in_both() { for side in L W; do (cd "$work/$side.$1" && eval "$2"); done; }
both() {  # name, args: runs each build in its copy of the directory
  local name=$1
  shift
  lin_out=$(lin_run "$work/L.$name" "$@" 2>&1)
  lin_st=$?
  win_out=$(win_run "$work/W.$name" "$@")
  win_st=$?
}
same_as_linux() {  # name: the last runs of `both` and what they left agree
  local lt wt
  lt=$(tree_of "$work/L.$1")
  wt=$(tree_of "$work/W.$1")
  [ "$win_out" = "$lin_out" ] && [ "$win_st" -eq "$lin_st" ] && [ "$lt" = "$wt" ] && return 0
  echo "     windows (status $win_st): $(echo "$win_out" | tail -n +4 | paste -sd'|' -)"
  echo "     linux   (status $lin_st): $(echo "$lin_out" | tail -n +4 | paste -sd'|' -)"
  diff <(echo "$lt") <(echo "$wt") | sed -n 's/^[<>]/     &/p' | head -8
  return 1
}
result_is() {  # expected last line of the Windows run
  [ "$(echo "$win_out" | tail -n 1)" = "$1" ] || { echo "     windows said: $(echo "$win_out" | tail -n 1)"; return 1; }
}

re_extraction_case() {  # the same script extracted twice over itself
  pair re && both re -e t.txt && result_is "No error." && same_as_linux re &&
    both re -e t.txt && result_is "No error." && same_as_linux re &&
    test ! -e "$work/W.re/t.txt.bak" && cmp -s "$work/W.re/t.txt" "$work/L.re/t.txt"
}
check "extracting twice over an unedited script: No error. both times, no copy" re_extraction_case

edited_case() {  # an edited script is kept as .bak before it is replaced
  pair ed && in_both ed "cp '$work/edited.txt' t.txt" && both ed -e t.txt && result_is "No error." &&
    same_as_linux ed && cmp -s "$work/W.ed/t.txt.bak" "$work/edited.txt" &&
    cmp -s "$work/W.ed/t.txt" "$work/L.ed/t.txt" && cmp -s "$work/W.ed/t.txt" "$work/lin/s.txt"
}
check "extracting over an edited script keeps it as t.txt.bak, the new one as Linux's" edited_case

no_leftover_case() {  # a translation whose new archive cannot be made
  local sum left
  pair nv && in_both nv "mkdir -p techname.lbx.vek-new/x" &&
    mkdir -p "$work/L.nvs" "$work/W.nvs" && cp "$work/edited.txt" "$work/L.nvs/t.txt" &&
    cp "$work/edited.txt" "$work/W.nvs/t.txt" || return 1
  sum=$(sums "$work/W.nv")
  lin_out=$(lin_run "$work/L.nv" "$work/L.nvs/t.txt" 2>&1)
  lin_st=$?
  win_out=$(win_run "$work/W.nv" "$work/W.nvs/t.txt")  # an absolute /tmp/... name
  win_st=$?
  left=$(cd "$work" && find W.nv W.nvs -iname '*.vek-new' ! -path 'W.nv/techname.lbx.vek-new')
  [ -z "$left" ] || echo "     left behind: $left"
  result_is "Could not open techname.lbx" && same_as_linux nv && [ -z "$left" ] &&
    test "$(sums "$work/W.nv")" = "$sum" && test -d "$work/W.nv/techname.lbx.vek-new/x"
}
check "a translation that cannot make its new archive leaves no .vek-new anywhere" no_leftover_case

upper_case() {  # game files found under upper-case names
  pair up && in_both up "mv orion2~1.exe ORION2~1.EXE && mv techname.lbx TECHNAME.LBX && cp '$work/edited.txt' t.txt" &&
    both up t.txt && result_is "No error." && same_as_linux up &&
    test "$(cd "$work/W.up/vek-originals" && ls | tr '\n' ' ')" = "ORION2~1.EXE TECHNAME.LBX " &&
    cmp -s "$work/W.up/vek-originals/ORION2~1.EXE" "$work/orig/orion2~1.exe" &&
    cmp -s "$work/W.up/vek-originals/TECHNAME.LBX" "$work/orig/techname.lbx"
}
check "ORION2~1.EXE and TECHNAME.LBX: translated, kept under those names" upper_case

stale_case() {  # vek-originals holding another game's files (seed 2's; the game is seed 1's)
  local sum kept
  pair st && mkdir -p "$work/other" && "$linux/vek-mkgame" "$work/other" 2 >/dev/null &&
    in_both st "mkdir vek-originals && cp '$work/other/orion2~1.exe' '$work/other/techname.lbx' vek-originals/ &&
      chmod 700 vek-originals && cp '$work/edited.txt' t.txt" || return 1
  sum=$(sums "$work/W.st")
  kept=$(sums "$work/W.st/vek-originals")
  both st t.txt && result_is "The kept original game files are of another edition" && same_as_linux st &&
    test "$win_st" -eq 2 && test "$(sums "$work/W.st")" = "$sum" && test "$(sums "$work/W.st/vek-originals")" = "$kept" &&
    both st -e x.txt && result_is "No error." && same_as_linux st
}
check "kept originals of another edition: 58 and nothing changed; an extraction goes on" stale_case

spellings_case() {  # two spellings of the executable's name, neither exact
  local sum
  pair sp && in_both sp "mv orion2~1.exe ORION2~1.EXE && cp ORION2~1.EXE Orion2~1.exe" || return 1
  sum=$(cd "$work/W.sp" && cat ORION2~1.EXE Orion2~1.exe techname.lbx | md5sum)
  both sp -e t.txt && result_is "Could not open the executable" && same_as_linux sp &&
    test "$win_st" -eq 2 && test ! -e "$work/W.sp/t.txt" &&
    test "$(cd "$work/W.sp" && cat ORION2~1.EXE Orion2~1.exe techname.lbx | md5sum)" = "$sum"
}
check "ORION2~1.EXE beside Orion2~1.exe: the executable counts as missing" spellings_case

hard_link_case() {  # a second name of the executable as the script
  local sum
  pair hl && in_both hl "ln orion2~1.exe x.txt" || return 1
  sum=$(sums "$work/W.hl")
  both hl -e x.txt && result_is "The file you specified is one of the game files" && same_as_linux hl &&
    test "$(sums "$work/W.hl")" = "$sum"
}
check "a hard link to the executable as the script is refused" hard_link_case

drive_case() {  # C:drive.txt from a directory on drive Z:
  local at="$WINEPREFIX/drive_c/drive.txt"
  rm -f "$at"
  fresh dc || return 1
  win_out=$(win_run "$work/dc" -e C:drive.txt)
  result_is "No error." &&
    { [ -f "$at" ] || { echo "     not in drive C's current directory: $(cd "$WINEPREFIX/drive_c" && find . -name 'drive.txt')"; false; }; } &&
    cmp -s "$at" "$work/lin/s.txt" && test ! -e "$work/dc/C:drive.txt" && test ! -e "$work/dc/drive.txt"
}
check "-e C:drive.txt from drive Z: writes drive.txt in drive C's current directory" drive_case

# ---- vek-mod.exe against the Linux vek-mod -----------------------------------
# vek-mod says why whenever it exits with 2: a run that did with no output
# at all never started (Wine, under load, now and then fails to start a
# process) and is started again, a few times at most.
win_mod() {
  local dir=$1 out st
  shift
  for _ in 1 2 3; do
    out=$(cd "$dir" && "$wine" "$windows/vek-mod.exe" "$@" 2>&1 | tr -d '\r'; exit "${PIPESTATUS[0]}")
    st=$?
    [ "$st" -le 1 ] || [ -n "$out" ] && break
  done
  echo "$out"
  return "$st"
}
lin_mod() { (cd "$1" && shift && "$linux/vek-mod" "$@" 2>&1); }
both_mod() {  # name, args: runs each build's vek-mod in its copy of the directory
  local name=$1
  shift
  lin_out=$(lin_mod "$work/L.$name" "$@")
  lin_st=$?
  win_out=$(win_mod "$work/W.$name" "$@")
  win_st=$?
}
status_is() { [ "$win_st" -eq "$1" ] || { echo "     windows exited with $win_st: $win_out"; return 1; }; }
said() { [ "$win_out" = "$1" ] || { echo "     windows said: $win_out"; return 1; }; }
same_files() {  # dir, dir: both game files equal
  cmp -s "$1/orion2~1.exe" "$2/orion2~1.exe" && cmp -s "$1/techname.lbx" "$2/techname.lbx" ||
    { echo "     the game files of $1 and $2 differ"; return 1; }
}

mod_flow_case() {  # a diff of a script, its apply, the apply again, a restore
  pair mf && in_both mf "mkdir base && cp orion2~1.exe techname.lbx base/ && cp '$work/edited.txt' t.txt" &&
    both_mod mf diff base t.txt -o m.vekmod && status_is 1 && same_as_linux mf &&
    both_mod mf diff --stat base t.txt && status_is 1 && same_as_linux mf &&
    both_mod mf apply m.vekmod && status_is 0 && same_as_linux mf &&
    said "m.vekmod: 1 changed, 0 already applied" && same_files "$work/W.mf" "$work/lin" &&
    logged_is mf "0001-m.vekmod log" &&
    both_mod mf apply m.vekmod && status_is 0 && same_as_linux mf &&
    said "m.vekmod: 0 changed, 1 already applied" && logged_is mf "0001-m.vekmod log" &&
    both_mod mf restore && status_is 0 && same_as_linux mf && same_files "$work/W.mf" "$work/orig" &&
    logged_is mf "log"
}
logged_is() {  # name, listing: what the Windows run's log of applied mods holds
  [ "$(ls "$work/W.$1/vek-mods" | paste -sd' ' -)" = "$2" ] ||
    { echo "     vek-mods holds: $(ls "$work/W.$1/vek-mods" | paste -sd' ' -)"; return 1; }
}
check "vek-mod.exe: diff, apply, apply again and restore, byte for byte as the Linux build, the log too" mod_flow_case

mod_manager_case() {  # two runs logged, listed, the first taken out, listed again
  local head="%vekmod=1
%edition=2097152:038678f7"
  pair mm && in_both mm "printf '%s\n' '$head' '[GAMEVER]' '#0 name: \"Orion2 sample 1.40\" -> \"A\"' >a.vekmod &&
    printf '%s\n' '$head' '[TECHFIELDS]' 'TF0 3: 2270 -> 2400' >b.vekmod" || return 1
  both_mod mm apply a.vekmod && status_is 0 && both_mod mm apply b.vekmod && status_is 0 &&
    both_mod mm list -v && status_is 0 && same_as_linux mm &&
    both_mod mm remove a.vekmod && status_is 0 && same_as_linux mm && said "Removed 0001-a.vekmod." &&
    same_files "$work/W.mm" "$work/L.mm" && both_mod mm list && status_is 0 && same_as_linux mm &&
    logged_is mm "0002-b.vekmod log"
}
check "vek-mod.exe: list and remove, byte for byte as the Linux build, the log too" mod_manager_case

mod_csv_case() {  # every table exported, a sheet edited and imported, listed and taken out again
  pair mx && in_both mx "mkdir sheets" &&
    both_mod mx export -o sheets && status_is 0 && same_as_linux mx &&
    in_both mx "sed 's/^0,TF0,,44025,14277,2270,/0,TF0,,44025,14277,2400,/' sheets/TECHFIELDS.csv >e.csv" &&
    both_mod mx import -o e.vekmod e.csv && status_is 1 && same_as_linux mx &&
    both_mod mx import e.csv sheets/WEAPONS.csv && status_is 0 && same_as_linux mx &&
    said "e.csv: 1 changed, 0 already applied" && same_files "$work/W.mx" "$work/L.mx" &&
    logged_is mx "0001-e.csv log" && both_mod mx list && status_is 0 && same_as_linux mx &&
    both_mod mx remove e.csv && status_is 0 && same_as_linux mx && same_files "$work/W.mx" "$work/orig"
}
check "vek-mod.exe: export and import, every file byte for byte as the Linux build's, the log too" mod_csv_case

run_win_mod() {  # dir, args: vek-mod.exe alone, its output and status kept as both_mod keeps them
  win_out=$(win_mod "$@")
  win_st=$?
}
# Standard output straight into a file, not through a pipe: what the program
# wrote, byte for byte. A run that wrote nothing and failed never started,
# and is started again.
win_mod_to() {  # dir, file, args
  local dir=$1 file=$2 st
  shift 2
  for _ in 1 2 3; do
    (cd "$dir" && "$wine" "$windows/vek-mod.exe" "$@" >"$file" 2>/dev/null)
    st=$?
    [ "$st" -le 1 ] || [ -s "$dir/$file" ] && break
  done
  return "$st"
}
mod_stdout_case() {  # a mod and a listing on standard output are the bytes -o writes
  local dir="$work/W.so" row kind
  local rows=("mod|diff base t.txt" "stat|diff --stat base t.txt")
  pair so && in_both so "mkdir base && cp orion2~1.exe techname.lbx base/ && cp '$work/edited.txt' t.txt" || return 1
  for row in "${rows[@]}"; do
    kind=${row%%|*}
    read -ra cmd <<<"${row#*|}"
    (cd "$work/L.so" && "$linux/vek-mod" "${cmd[@]}" -o "linux.$kind")
    win_mod_to "$dir" "out.$kind" "${cmd[@]}"
    [ $? -eq 1 ] || { echo "     ${cmd[*]} to standard output: not status 1"; return 1; }
    run_win_mod "$dir" "${cmd[@]}" -o "o.$kind" && status_is 1 || return 1
    cmp "$dir/out.$kind" "$dir/o.$kind" | sed 's/^/     /'
    [ "${PIPESTATUS[0]}" -eq 0 ] && cmp -s "$dir/o.$kind" "$work/L.so/linux.$kind" || return 1
  done
}
check "vek-mod.exe: diff and diff --stat to standard output are the bytes of -o, as the Linux build's" mod_stdout_case

mod_names_case() {  # the mod's name as Windows reads it, for its new file and its leftover
  pair mn && in_both mn "mkdir base && cp orion2~1.exe techname.lbx base/ && cp '$work/edited.txt' t.txt &&
    echo 'left by a killed run' >m.mod.vek-new" &&
    (cd "$work/L.mn" && "$linux/vek-mod" diff base t.txt -o linux.mod; [ $? -eq 1 ]) || return 1
  run_win_mod "$work/W.mn" diff base t.txt -o "m.mod. " && status_is 1 && said "" &&
    cmp -s "$work/W.mn/m.mod" "$work/L.mn/linux.mod" &&
    { [ "$(cd "$work/W.mn" && ls | paste -sd' ' -)" = "base m.mod orion2~1.exe t.txt techname.lbx" ] ||
      { echo "     left: $(cd "$work/W.mn" && ls | paste -sd'|' -)"; false; }; } &&
    run_win_mod "$work/W.mn" diff base t.txt -o "..." && status_is 2 && said "vek-mod: ...: no file name"
}
check "vek-mod.exe: diff -o 'm.mod. ' writes m.mod and clears its leftover; -o ... is no file name" mod_names_case

mod_conflict_case() {  # two mods that set one field apart, and one the game holds neither of
  local sum head="%vekmod=1
%edition=2097152:038678f7
[GAMEVER]"
  pair mc && in_both mc "printf '%s\n' '$head' '#0 name: \"Orion2 sample 1.40\" -> \"A\"' >a.vekmod &&
    printf '%s\n' '$head' '#0 name: \"Orion2 sample 1.40\" -> \"B\"' >b.vekmod &&
    printf '%s\n' '$head' '#0 name: \"Orion2 sample 1.30\" -> \"C\"' >c.vekmod" || return 1
  sum=$(sums "$work/W.mc")
  both_mod mc apply a.vekmod b.vekmod c.vekmod && status_is 1 && same_as_linux mc &&
    said 'b.vekmod:4: GAMEVER #0 name: the game holds "Orion2 sample 1.40", the mod expects "Orion2 sample 1.40" and would set "B", but a.vekmod:4 sets "A"
c.vekmod:4: GAMEVER #0 name: the game holds "Orion2 sample 1.40", the mod expects "Orion2 sample 1.30" and would set "C"
vek-mod: 2 conflicts: nothing changed' && test "$(sums "$work/W.mc")" = "$sum" &&
    both_mod mc apply --later-wins a.vekmod b.vekmod && status_is 0 && same_as_linux mc
}
check "vek-mod.exe: conflicts listed, nothing changed; --later-wins as the Linux build" mod_conflict_case

mod_merge_case() {  # mods stacked, and in conflict, merged; the merged mods applied or refused
  local head="%vekmod=1
%edition=2097152:038678f7
[TECHFIELDS]"
  pair mm && in_both mm "printf '%s\n' '$head' 'TF0 3: 2270 -> 2400' 'TF1 name: \"Say \"\"hi\"\"\" -> \"A\"' >a.vekmod &&
    printf '%s\n' '$head' 'TF0 3: 2400 -> 2500' 'TF0 7: 63 -> 64' >b.vekmod &&
    printf '%s\n' '$head' 'TF1 name: \"Say \"\"hi\"\"\" -> \"C\"' >c.vekmod" || return 1
  both_mod mm merge a.vekmod b.vekmod -o m.vekmod && status_is 0 && said "" && same_as_linux mm &&
    both_mod mm merge a.vekmod c.vekmod -o x.vekmod && status_is 1 && same_as_linux mm &&
    both_mod mm merge a.vekmod c.vekmod && status_is 1 && same_as_linux mm &&
    both_mod mm apply x.vekmod && status_is 2 && same_as_linux mm &&
    both_mod mm apply m.vekmod && status_is 0 && same_as_linux mm &&
    said "m.vekmod: 3 changed, 0 already applied" || return 1
  # On standard output, the bytes of -o.
  win_mod_to "$work/W.mm" out.vekmod merge a.vekmod b.vekmod
  [ $? -eq 0 ] && cmp -s "$work/W.mm/out.vekmod" "$work/W.mm/m.vekmod"
}
check "vek-mod.exe: merge, stacked and in conflict, and its mods applied, byte for byte as the Linux build" mod_merge_case

mod_hostile_case() {  # a conflict whose names would retitle and clear the terminal and forge a line
  local sum side
  pair mh || return 1
  for side in L W; do
    printf '%%vekmod=1\n%%edition=2097152:038678f7\n[GAMEVER]\n#0 name: "\033]0;PWNED\007\033[2J" -> "a\\b\rc\nvek-mod: 0 conflicts"\n' \
      >"$work/$side.mh/d.vekmod" || return 1
  done
  sum=$(sums "$work/W.mh")
  both_mod mh apply d.vekmod && status_is 1 && same_as_linux mh &&
    said 'd.vekmod:4: GAMEVER #0 name: the game holds "Orion2 sample 1.40", the mod expects "\x1b]0;PWNED\x07\x1b[2J" and would set "a\\b\x0dc\x0avek-mod: 0 conflicts"
vek-mod: 1 conflict: nothing changed' && test "$(sums "$work/W.mh")" = "$sum"
}
check "vek-mod.exe: a conflict line shows the control bytes of the names as \\xNN, as the Linux build" mod_hostile_case

mod_stale_case() {  # the kept originals of another edition
  local sum
  fresh s2 2 && pair ms && in_both ms "mkdir -m 700 vek-originals && cp '$work/s2/orion2~1.exe' '$work/s2/techname.lbx' vek-originals/ &&
    printf '%s\n' '%vekmod=1' '%edition=2097152:038678f7' '[TECHFIELDS]' 'TF0 3: 2270 -> 2400' >m.vekmod" || return 1
  sum=$(sums "$work/W.ms")
  both_mod ms restore && status_is 2 && same_as_linux ms &&
    result_is "vek-mod: the kept original game files are of another edition: vek-originals holds 2097152:87c1ecaf, the game is 2097152:038678f7" &&
    both_mod ms apply --any-edition m.vekmod && status_is 2 && same_as_linux ms && test "$(sums "$work/W.ms")" = "$sum"
}
check "vek-mod.exe: kept originals of another edition are refused, as by the Linux build" mod_stale_case

kept_folder_case() {  # every run inside vek-originals, of either program, is refused
  local k=$work/kf/vek-originals sum listing dir args refusal="This is a folder of kept original game files: run in the game directory"
  fresh kf && cp "$work/edited.txt" "$work/kf/t.txt" && (cd "$work/kf" && "$linux/vek" t.txt >/dev/null) || return 1
  printf '%s\n' '%vekmod=1' '%edition=2097152:038678f7' '[TECHFIELDS]' 'TF0 3: 2270 -> 2400' >"$work/kf/m.vekmod"
  # Entered by its own name, and through a link of another name, whose ".."
  # is the link's directory and holds no vek-originals.
  ln -s "$k" "$work/kf-link" || return 1
  sum=$(sums "$k") && listing=$(ls -A "$k") || return 1
  for dir in "$k" "$work/kf-link"; do
    expect "$dir" "Translation mode." "$refusal" "$work/kf/t.txt" &&
      expect "$dir" "Extraction mode." "$refusal" -e "$work/kf/x.txt" || return 1
    for args in "apply $work/kf/m.vekmod" "apply --dry-run $work/kf/m.vekmod" "restore" "diff"; do
      # shellcheck disable=SC2086 # the words of the command line
      win_out=$(win_mod "$dir" $args)
      win_st=$?
      status_is 2 && said "vek-mod: $refusal" || return 1
    done
  done
  test "$(sums "$k")" = "$sum" && test "$(ls -A "$k")" = "$listing" && test ! -e "$work/kf/x.txt"
}
check "vek.exe and vek-mod.exe refuse to run inside vek-originals, also through a link" kept_folder_case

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

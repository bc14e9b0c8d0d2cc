#!/usr/bin/env bash
# Cross-builds the Windows package with mingw-w64, checks its layout, unpacks
# it and runs the unpacked programs under Wine against the Linux build:
#   tests/windows_package.sh SOURCE_DIR LINUX_BUILD_DIR WINDOWS_BUILD_DIR
# The Windows build directory is configured when it is new and built again
# otherwise.
set -euo pipefail

src=$(cd "${1:?usage: windows_package.sh SOURCE_DIR LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
linux=$(cd "${2:?}" && pwd)
windows=${3:?}

if [ ! -f "$windows/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$windows" -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >/dev/null
fi
cmake --build "$windows" >/dev/null
rm -f "$windows"/vek-*-win64.zip
(cd "$windows" && cpack >/dev/null)
zips=("$windows"/vek-*-win64.zip)
[ -f "${zips[0]}" ] || { echo "cpack made no zip in $windows" >&2; exit 1; }
zip=${zips[0]}
echo "package: $(basename "$zip")"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work/unpacked"

# Exactly these entries, all at the top: no folder, nothing else.
expected="LICENSE.txt README.txt guarantees.txt mod-format.txt script-format.txt vek-mkgame.exe vek-mkgame.txt"
expected+=" vek-mod.exe vek-mod.txt vek.exe vek.txt"
got=$(cd "$work/unpacked" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$expected " ] || { echo "the zip holds: $got; expected: $expected" >&2; exit 1; }

# Text files for Notepad: every line ends with CR LF, and the manuals are
# plain text, with no overstrike backspaces or escape sequences.
texts=(README.txt LICENSE.txt script-format.txt mod-format.txt guarantees.txt vek.txt vek-mod.txt vek-mkgame.txt)
for f in "${texts[@]}"; do
  lf=$(tr -cd '\n' <"$work/unpacked/$f" | wc -c)
  crlf=$(grep -c $'\r$' "$work/unpacked/$f" || true)
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || { echo "$f: $crlf of $lf line ends are CR LF" >&2; exit 1; }
  if grep -q $'[\b\033]' "$work/unpacked/$f"; then
    echo "$f holds backspaces or escape sequences" >&2
    exit 1
  fi
done
for f in vek.txt vek-mod.txt; do
  grep -q 'EXAMPLES' "$work/unpacked/$f" || { echo "$f is not the rendered manual" >&2; exit 1; }
done
# The manuals speak Windows: their examples as typed at a Command Prompt,
# the way back by copy, the pages beside the programs.
for f in vek.txt vek-mod.txt vek-mkgame.txt; do
  if sed -n '/^EXAMPLES/,$p' "$work/unpacked/$f" |
    grep -nE '^ +(vek|vek-mod|vek-mkgame) |cp vek-originals|/usr/share|/games/'; then
    echo "$f shows a command or a path in its Linux form" >&2
    exit 1
  fi
done
grep -qF 'C:\Games\Orion2>vek.exe -e tables.txt' "$work/unpacked/vek.txt" ||
  { echo "vek.txt shows no example at a Command Prompt" >&2; exit 1; }
# README.txt is the guide for Windows, readable in an 80-column window, and
# every page it names is beside it.
long=$(tr -d '\r' <"$work/unpacked/README.txt" | awk 'length($0) > 80 { print NR ": " length($0) " characters" }')
[ -z "$long" ] || { echo "README.txt has lines over 80 characters: $long" >&2; exit 1; }
for f in $(grep -oE '[A-Za-z0-9_-]+\.txt' "$work/unpacked/README.txt" | sort -u); do
  [ "$f" = tables.txt ] && continue  # the script of its examples
  [ -f "$work/unpacked/$f" ] || { echo "README.txt names $f, which the zip does not hold" >&2; exit 1; }
done
echo "layout: the programs and ${#texts[@]} CR LF text files at the top of the zip, README.txt in 80 columns"

# Self-contained: nothing but the system's own libraries.
for exe in vek.exe vek-mod.exe vek-mkgame.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/unpacked/$exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
  echo "$exe imports: $dlls"
  for d in $dlls; do
    case "$d" in KERNEL32.dll | msvcrt.dll) ;; *) echo "$exe imports an unexpected DLL: $d" >&2; exit 1 ;; esac
  done
done

# vek-mod.exe runs: it says the package's version, and writes the same mod
# as the Linux build. (Wine, under load, now and then fails to start a
# process: a run with no output at all is started again, a few times.)
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$work/prefix} WINEDLLOVERRIDES="mscoree,mshtml="
win_mod() {  # in the current directory; prints its status, and its output without CRs
  local out status
  for _ in 1 2 3; do
    out=$("$wine" "$work/unpacked/vek-mod.exe" "$@" 2>/dev/null)
    status=$?
    if [ "$status" -eq 0 ] || [ -n "$out" ] || [ -e win.mod ]; then break; fi
  done
  printf '%s %s' "$status" "$out" | tr -d '\r'
}
version=${zip##*/vek-}
version=${version%-win64.zip}
got=$(win_mod --version)
[ "$got" = "0 vek-mod $version" ] || { echo "vek-mod.exe --version: status and output $got" >&2; exit 1; }
"$linux/vek-mkgame" "$work/modded" >/dev/null
(cd "$work/modded" && "$linux/vek" -e s.txt >/dev/null && sed 's/^TF12 \(.*\),\([ 0-9]*\);/TF12 \1, 99;/' s.txt >t.txt &&
  "$linux/vek" t.txt >/dev/null)
got=$(cd "$work/modded" && win_mod diff -o win.mod)
(cd "$work/modded" && "$linux/vek-mod" diff -o linux.mod) || true
if [ "$got" != "1 " ] || ! cmp -s "$work/modded/win.mod" "$work/modded/linux.mod"; then
  echo "vek-mod.exe diff: status and output $got, and not the Linux build's mod" >&2
  exit 1
fi
echo "vek-mod.exe: its version, and the Linux build's mod of a translated game"

# The guide's examples, run under Wine in a game folder the package was
# unzipped into, print what it shows.
bash "$src/tests/transcripts.sh" --wine "$work/unpacked" "$linux" "$work/unpacked/README.txt"

# The helper that holds a file open is for the tests only, not in the zip.
HOLD_FILE="$(cd "$windows" && pwd)/hold_file.exe" bash "$src/tests/wine_test.sh" "$linux" "$work/unpacked"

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
expected="LICENSE.txt README.txt script-format.txt vek-mkgame.exe vek-mkgame.txt vek-mod.exe vek.exe vek.txt"
got=$(cd "$work/unpacked" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort | tr '\n' ' ')
[ "$got" = "$expected " ] || { echo "the zip holds: $got; expected: $expected" >&2; exit 1; }

# Text files for Notepad: every line ends with CR LF, and the manuals are
# plain text, with no overstrike backspaces or escape sequences.
for f in README.txt LICENSE.txt script-format.txt vek.txt vek-mkgame.txt; do
  lf=$(tr -cd '\n' <"$work/unpacked/$f" | wc -c)
  crlf=$(grep -c $'\r$' "$work/unpacked/$f" || true)
  [ "$lf" -gt 0 ] && [ "$lf" -eq "$crlf" ] || { echo "$f: $crlf of $lf line ends are CR LF" >&2; exit 1; }
  if grep -q $'[\b\033]' "$work/unpacked/$f"; then
    echo "$f holds backspaces or escape sequences" >&2
    exit 1
  fi
done
grep -q 'EXAMPLES' "$work/unpacked/vek.txt" || { echo "vek.txt is not the rendered manual" >&2; exit 1; }
echo "layout: the programs and five CR LF text files at the top of the zip"

# Self-contained: nothing but the system's own libraries.
for exe in vek.exe vek-mod.exe vek-mkgame.exe; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/unpacked/$exe" | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
  echo "$exe imports: $dlls"
  for d in $dlls; do
    case "$d" in KERNEL32.dll | msvcrt.dll) ;; *) echo "$exe imports an unexpected DLL: $d" >&2; exit 1 ;; esac
  done
done

# The helper that holds a file open is for the tests only, not in the zip.
HOLD_FILE="$(cd "$windows" && pwd)/hold_file.exe" bash "$src/tests/wine_test.sh" "$linux" "$work/unpacked"

#!/usr/bin/env bash
# Cross-builds vek.exe with mingw-w64, runs the end-to-end cases under Wine
# against the Linux build, and makes both packages (.deb and Windows .zip).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh g++-mingw-w64-x86-64 wine64 unzip

cmake -S . -B build -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target vek vek-mkgame >/dev/null
cmake -S . -B build-windows -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake >/dev/null
cmake --build build-windows >/dev/null

# Self-contained: nothing but the system's own libraries.
dlls=$(x86_64-w64-mingw32-objdump -p build-windows/vek.exe | sed -n 's/.*DLL Name: //p' | tr '\n' ' ')
echo "vek.exe imports: $dlls"
for d in $dlls; do
  case "$d" in KERNEL32.dll | msvcrt.dll) ;; *) echo "unexpected DLL: $d" >&2; exit 1 ;; esac
done

bash tests/wine_test.sh build build-windows

# Every listed entry must be in the package, not just one of them.
holds_all() {
  local listing=$1 entry
  shift
  for entry in "$@"; do
    grep -Eq "$entry" <<<"$listing" || { echo "package lacks $entry" >&2; exit 1; }
  done
}
(cd build && cpack >/dev/null)
holds_all "$(dpkg-deb -c build/vek_*_amd64.deb | awk '{print $6}')" \
  'bin/vek$' 'bin/vek-mkgame$' 'man1/vek.1$' 'doc/vek/LICENSE$' 'doc/vek/copyright$'
(cd build-windows && cpack >/dev/null)
holds_all "$(unzip -l build-windows/vek-*-win64.zip)" \
  'vek.exe$' 'vek-mkgame.exe$' 'vek.1$' 'LICENSE$'
echo "packages: .deb and .zip hold the programs, the man page and the licence"

#!/usr/bin/env bash
# Cross-builds the Windows package build-windows/vek-0.3-win64.zip with
# mingw-w64, checks its layout, unpacks it and runs the unpacked programs
# under Wine against a Linux build (build-windows-test): the CTest tests of
# the label wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest wine64 unzip groff-base
cmake -S . -B build-windows-test -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=ON -DVEK_WINDOWS_BUILD_DIR="$PWD/build-windows" >/dev/null
cmake --build build-windows-test --target vek vek-mkgame >/dev/null
ctest --test-dir build-windows-test -L wine --output-on-failure

#!/usr/bin/env bash
# The end-to-end tests of the Linux test programs run again with the Windows
# build under Wine in place of the built vek:
#   tests/wine_e2e.sh SOURCE_DIR LINUX_BUILD_DIR WINDOWS_BUILD_DIR
# The Windows build directory is configured when it is new and built again
# otherwise. Each test program runs the suites that start the program, less
# the cases tests/wine_exclusions.txt names with the reason they cannot hold
# on Windows; its cases are spread over parallel shards.
set -euo pipefail
src=$(cd "${1:?usage: wine_e2e.sh SOURCE_DIR LINUX_BUILD_DIR WINDOWS_BUILD_DIR}" && pwd)
linux=$(cd "${2:?}" && pwd)
windows=${3:?}

if [ ! -f "$windows/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$windows" -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" >/dev/null
fi
cmake --build "$windows" --target vek >/dev/null
windows=$(cd "$windows" && pwd)

wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(command -v wineserver64 || command -v wineserver || echo /usr/lib/wine/wineserver64)
work=$(mktemp -d "$windows/wine-e2e.XXXXXX")
# A fresh prefix, without the .NET and HTML engines Wine would offer to
# install at its first start. One server stays up for every run: started
# anew for each, Wine takes seconds where vek takes milliseconds.
export WINEDEBUG=-all WINEPREFIX=$work/prefix WINEDLLOVERRIDES="mscoree,mshtml="
export VEK_TEST_PROGRAM=$src/tests/wine_vek.sh VEK_WINDOWS_EXE=$windows/vek.exe WINE=$wine
cleanup() {
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
# The first start creates the prefix and its services; they must not hold
# the pipe of a test's run open, so they start here, on /dev/null.
"$wine" "$VEK_WINDOWS_EXE" </dev/null >/dev/null 2>&1 || true

# The cases to leave out, from the first word of each line of the list.
excluded=$(sed -e 's/#.*//' "$src/tests/wine_exclusions.txt" | awk 'NF { print $1 }' | paste -sd: -)
shards=${VEK_WINE_SHARDS:-4}
failed=0
run_program() {  # test program, suites that run the built vek
  local program=$1 suites=$2 i
  local filter="$suites${excluded:+-$excluded}"
  echo "$(basename "$program"): $("$program" --gtest_filter="$filter" --gtest_list_tests | grep -c '^  ') cases"
  for i in $(seq 0 $((shards - 1))); do
    GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i "$program" --gtest_filter="$filter" \
      >"$work/$(basename "$program").$i.log" 2>&1 &
  done
  for i in $(seq 0 $((shards - 1))); do
    if ! wait -n; then failed=1; fi
  done
}
run_program "$linux/tests/vek_tests" "GameDir.*:Translation.*:TranslationStart.*:FileLayer.*"
run_program "$linux/tests/vek_fault_tests" "FullDisk.*"

# Every failure in full, then one line for each case.
for log in "$work"/*.log; do
  if grep -q '^\[  FAILED  \]' "$log"; then cat "$log"; fi
done
cat "$work"/*.log | grep -E '^\[ +(OK|FAILED|SKIPPED) +\] [A-Za-z]+\.' | sort -k4 | uniq
passed=$(cat "$work"/*.log | grep -cE '^\[ +OK +\] ' || true)
echo "$passed cases passed with vek.exe under Wine"
exit "$failed"

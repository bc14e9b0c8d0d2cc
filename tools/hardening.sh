#!/usr/bin/env bash
# The hardening checks that CI runs after the tests: sanitizers, valgrind,
# fuzzing and static analysis. Any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=${VEK_FUZZ_SECONDS:-60}
bash tools/setup.sh clang libclang-rt-dev valgrind clang-tidy clang-format cppcheck libbenchmark-dev g++-mingw-w64-x86-64

step() { printf '\n== %s\n' "$*"; }

step "static checks"
sources=(src/*.cpp src/*.h src/*/*.h tests/*.cpp tests/*.h tools/*.cpp fuzz/*.cpp bench/*.cpp)
clang-format --dry-run --Werror "${sources[@]}"
# Every target, the benchmarks among them, so that each file has its flags.
cmake -S . -B build-tidy -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON \
  -DVEK_BENCH=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build build-tidy >/dev/null
tidy() {
  xargs -P "$(nproc)" -n 1 clang-tidy -p build-tidy --quiet --extra-arg=-Wno-unknown-warning-option \
    --extra-arg=-Wno-ignored-optimization-argument "$@" 2>/dev/null
}
# The analyzer on the program's own sources; the checks of .clang-tidy on all.
printf '%s\n' src/*.cpp | grep -v '^src/os_windows.cpp$' |
  tidy --checks='clang-analyzer-*,-clang-analyzer-optin.performance.Padding'
# The Windows file layer, with both sets, against mingw-w64's headers with
# clang's own built-in ones.
mingw_includes=$(echo | x86_64-w64-mingw32-g++ -xc++ -E -v - 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list/p' | grep '^ ' |
  grep -v -e '-win32/include$' -e 'include-fixed' | sed 's/^ /-isystem/')
# shellcheck disable=SC2086 # one argument per include directory
clang-tidy --quiet --checks='clang-analyzer-*,-clang-analyzer-optin.performance.Padding' src/os_windows.cpp -- \
  --target=x86_64-w64-mingw32 -std=c++20 -Isrc -Isrc/windows -nostdinc++ -nostdinc -isystem"$(clang -print-resource-dir)/include" \
  $mingw_includes 2>/dev/null
# (hold_file.cpp is a Windows program: it is checked by the Windows build.)
printf '%s\n' tools/*.cpp tests/*.cpp bench/*.cpp | grep -v '^tests/hold_file.cpp$' | tidy
cppcheck --enable=warning,performance,portability --std=c++20 --library=googletest \
  --error-exitcode=1 --inline-suppr --quiet -I src -I src/posix src tools tests fuzz bench
echo "formatting, clang-tidy and cppcheck: clean"

step "AddressSanitizer and UndefinedBehaviorSanitizer: the whole test suite"
cmake -S . -B build-asan -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_SANITIZE=ON \
  -DBUILD_TESTING=ON -DVEK_BENCH=OFF >/dev/null
cmake --build build-asan >/dev/null
# The strace, Wine and package tests check the shipped build, not the code.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$(nproc)" -LE 'strace|wine|package'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
./build-asan/vek-mkgame "$work"

step "valgrind memcheck: an extraction and a translation of the sample game, and vek-mod's commands"
# memcheck needs the dynamically linked program: in a static one it cannot
# see the allocator.
cmake -S . -B build-valgrind -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEK_STATIC=OFF \
  -DBUILD_TESTING=OFF -DVEK_BENCH=OFF >/dev/null
cmake --build build-valgrind --target vek vek-mod >/dev/null
memcheck() {  # $1 directory, $2 expected exit status, then the command
  local where=$1 expect=$2 rc=0
  shift 2
  (cd "$where" && valgrind --quiet --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect "$@" >/dev/null) || rc=$?
  [ "$rc" -eq "$expect" ] || { echo "memcheck: $* in $where: exit status $rc, expected $expect" >&2; exit 1; }
}
memcheck "$work" 0 "$PWD/build-valgrind/vek" -e s.txt
memcheck "$work" 0 "$PWD/build-valgrind/vek" s.txt
# vek-mod in a copy of the game, whose kept originals the translation made:
# two mods in conflict, then settled, what they changed diffed, and the
# game restored.
mkdir "$work/mod"
cp -r "$work/orion2~1.exe" "$work/techname.lbx" "$work/vek-originals" "$work/mod/"
edition=$({ "$PWD/build-valgrind/vek-mod" diff "$work/mod/vek-originals" "$work/mod" || true; } | sed -n 2p)
printf '%%vekmod=1\n%s\n[TECHFIELDS]\nTF0 name: "" -> "A name"\nTF0 3: 2270 -> 2400\n' "$edition" >"$work/mod/a.mod"
printf '%%vekmod=1\n%s\n[TECHFIELDS]\nTF0 3: 2270 -> 2500\n' "$edition" >"$work/mod/b.mod"
memcheck "$work/mod" 1 "$PWD/build-valgrind/vek-mod" apply a.mod b.mod
memcheck "$work/mod" 0 "$PWD/build-valgrind/vek-mod" apply --later-wins a.mod b.mod
memcheck "$work/mod" 1 "$PWD/build-valgrind/vek-mod" diff -o d.mod
memcheck "$work/mod" 0 "$PWD/build-valgrind/vek-mod" restore

step "libFuzzer: ${fuzz_seconds} s per harness"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVEK_WERROR="${VEK_WERROR:-OFF}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVEK_FUZZ=ON -DBUILD_TESTING=OFF -DVEK_BENCH=OFF >/dev/null
cmake --build build-fuzz --target script_fuzz gamefiles_fuzz modfile_fuzz >/dev/null
mkdir -p "$work/corpus-script" "$work/corpus-gamefiles" "$work/corpus-modfile"
cp "$work/s.txt" "$work/corpus-script/"
# Mods made by hand, and one that vek-mod diff made: every field and name of
# a few tables (a bit row, a reference, names of both kinds) changed.
cp fuzz/seeds/modfile/* "$work/corpus-modfile/"
mkdir "$work/modded"
cp "$work/orion2~1.exe" "$work/techname.lbx" "$work/modded/"
perl bench/every-field.pl doc/script-format.md "$work/s.txt" GAMEVER ARMOUR UNITS MODS MODSABBREV POPSIZE \
  >"$work/modded/t.txt"
(cd "$work/modded" && "$OLDPWD/build-asan/vek" t.txt >/dev/null)
diff_rc=0
(cd "$work/modded" && "$OLDPWD/build-asan/vek-mod" diff -o "$work/corpus-modfile/diff.mod") || diff_rc=$?
[ "$diff_rc" -eq 1 ] || { echo "vek-mod diff of the changed sample game: exit status $diff_rc, expected 1" >&2; exit 1; }
cp "$work/techname.lbx" "$work/corpus-gamefiles/"
# The version string area: the executable's bytes from the version string on.
# (head first: a tail cut short by head would die of SIGPIPE under pipefail.)
head -c $((0x1F7D53 + 4096)) "$work/orion2~1.exe" | tail -c 4096 >"$work/corpus-gamefiles/version-area"
# What a failing run leaves stays in build-fuzz/findings (the reproducer that
# libFuzzer writes, and its whole log), outside the temporary directory.
findings=build-fuzz/findings
rm -rf "$findings"
mkdir -p "$findings"
fuzz_failed() {  # harness: prints the stack and the reproducer, then fails
  local h=$1 f
  echo "libFuzzer: $h failed; its log ($findings/$h.log) from the first report on:" >&2
  if grep -Eq '^==[0-9]+==|runtime error' "$findings/$h.log"; then
    awk '/^==[0-9]+==|runtime error/ { on = 1 } on' "$findings/$h.log" >&2
  else
    tail -n 60 "$findings/$h.log" >&2
  fi
  for f in "$findings/$h"-*; do
    [ -f "$f" ] || continue
    echo "reproducer $f ($(wc -c <"$f") bytes), as base64; rerun it with build-fuzz/fuzz/${h}_fuzz FILE:" >&2
    base64 "$f" >&2
  done
  exit 1
}
for h in script gamefiles modfile; do
  # Inputs that once failed run first, as regression tests.
  if compgen -G "fuzz/regressions/$h/*" >/dev/null; then
    "./build-fuzz/fuzz/${h}_fuzz" fuzz/regressions/$h/* >"$findings/$h.log" 2>&1 || fuzz_failed "$h"
  fi
  dict=()
  [ -f "fuzz/$h.dict" ] && dict=(-dict="fuzz/$h.dict")
  "./build-fuzz/fuzz/${h}_fuzz" "${dict[@]}" -max_total_time="$fuzz_seconds" -timeout=10 \
    -max_len=70000 -print_final_stats=1 -artifact_prefix="$findings/$h-" "$work/corpus-$h" \
    >"$findings/$h.log" 2>&1 || fuzz_failed "$h"
  tail -n 12 "$findings/$h.log"
done
echo "fuzzing: no crash, hang, leak or property failure"

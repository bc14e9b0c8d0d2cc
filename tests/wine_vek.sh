#!/usr/bin/env bash
# Stands in for the built vek in the end-to-end tests (VEK_TEST_PROGRAM):
# runs the Windows build, VEK_WINDOWS_EXE, under Wine with the same
# arguments in the same directory (Wine reaches Unix paths through drive Z:,
# so absolute names work and relative ones stay relative). The console's
# text mode ends each Windows line with CR LF; the CR before each line feed
# is dropped so that the text reads as the Linux build's. The exit status is
# vek.exe's. WINEPREFIX must name the prefix to run in.
set -uo pipefail
: "${VEK_WINDOWS_EXE:?the Windows build of vek to run}" "${WINEPREFIX:?a private Wine prefix}"
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
# vek prints its banner before anything else: a run that failed with no
# output at all never started (Wine, under load, now and then fails to
# start a process) and is started again, a few times at most.
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for _ in 1 2 3; do
  "$wine" "$VEK_WINDOWS_EXE" "$@" >"$out" 2>&1
  status=$?
  [ "$status" -eq 0 ] || [ -s "$out" ] && break
done
sed 's/\r$//' "$out"
exit "$status"

#!/usr/bin/env bash
# Runs a test that needs tools beyond the compiler:
#   tests/needs.sh TOOL... -- COMMAND [ARG...]
# When a TOOL is not installed, the test is skipped with status 77 (which
# CTest counts as skipped) and says which tool and package it lacks; in CI
# (CI set in the environment), which installs every tool, that is a failure.
set -euo pipefail

# Debian's wine64 package keeps its program in /usr/lib/wine unless the wine
# package is installed too; tests/wine_test.sh looks there as well.
have() { command -v "$1" >/dev/null || [ -x "/usr/lib/wine/$1" ]; }
missing=()
while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
  have "$1" || missing+=("$1")
  shift
done
[ "$#" -gt 1 ] || { echo "usage: needs.sh TOOL... -- COMMAND [ARG...]" >&2; exit 2; }
shift

# The Debian package of each tool that is not a package's own name.
package_of() {
  case "$1" in
    x86_64-w64-mingw32-g++) echo g++-mingw-w64-x86-64 ;;
    x86_64-w64-mingw32-g++-posix) echo g++-mingw-w64-x86-64-posix ;;
    groff) echo groff-base ;;
    dpkg-deb) echo dpkg ;;
    *) echo "$1" ;;
  esac
}
if [ "${#missing[@]}" -ne 0 ]; then
  packages=$(for t in "${missing[@]}"; do package_of "$t"; done | tr '\n' ' ')
  if [ -n "${CI:-}" ]; then
    echo "missing in CI: ${missing[*]} (CI installs ${packages% })" >&2
    exit 1
  fi
  echo "skipped: needs ${missing[*]}, not installed (apt-get install ${packages% })"
  exit 77
fi
exec "$@"

#!/usr/bin/env bash
# Makes the Debian package of a build and checks that it holds the programs,
# their manual pages, the guide, the reference pages and the licence:
#   tests/deb_package.sh BUILD_DIR
set -euo pipefail

build=$(cd "${1:?usage: deb_package.sh BUILD_DIR}" && pwd)
out=$build/deb-package
rm -rf "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
debs=("$out"/vek_*_*.deb)
[ -f "${debs[0]}" ] || { echo "cpack made no .deb in $out" >&2; exit 1; }
listing=$(dpkg-deb -c "${debs[0]}" | awk '{print $6}')
status=0
for entry in 'bin/vek$' 'bin/vek-mod$' 'bin/vek-mkgame$' 'man1/vek\.1(\.gz)?$' 'man1/vek-mod\.1(\.gz)?$' \
  'man1/vek-mkgame\.1(\.gz)?$' \
  'doc/vek/script-format\.md$' 'doc/vek/mod-format\.md$' 'doc/vek/guarantees\.md$' 'doc/vek/README\.md$' \
  'doc/vek/LICENSE$' 'doc/vek/copyright$'; do
  grep -Eq "$entry" <<<"$listing" || { echo "the .deb lacks $entry" >&2; status=1; }
done
# The packaged vek-mod runs, and is of the package's version.
dpkg-deb -x "${debs[0]}" "$out/root"
version=$(dpkg-deb -f "${debs[0]}" Version)
got=$("$out/root/usr/bin/vek-mod" --version) || true
[ "$got" = "vek-mod $version" ] || { echo "the packaged vek-mod --version printed: $got" >&2; status=1; }
[ "$status" -eq 0 ] && echo "$(basename "${debs[0]}"): programs, manual pages, reference and licence"
exit "$status"

#!/usr/bin/env bash
# Builds and runs the benchmarks, then checks how the executable is read.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh libbenchmark-dev strace time
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVEK_BENCH=ON >/dev/null
cmake --build build-bench --target vek_bench >/dev/null
./build-bench/bench/vek_bench "$@"

# System calls of one extraction: the record blocks take one positioning
# and one read each; the script goes out through a buffer, into the new
# file that then replaces it.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
./build-bench/vek-mkgame "$dir"
(cd "$dir" && strace -f -e trace=openat,lseek,read,write -o trace.txt "$OLDPWD/build-bench/vek" -e s.txt >/dev/null)
awk '
  /openat\(AT_FDCWD, "orion2~1.exe"/ { exe = 1; opened++; next }
  /openat\(AT_FDCWD, "s\.txt(\.vek-new)?", .*O_CREAT/ { exe = 0; script = 1; next }
  /openat/ { exe = 0; next }
  exe && /lseek\(/ { seeks[opened]++ }
  exe && /read\(/ { reads[opened]++ }
  script && /write\(/ { writes++ }
  END {
    printf "executable, record blocks: %d lseek, %d read (22 tables, 4 of them empty)\n", seeks[1], reads[1]
    printf "executable, version string: %d lseek, %d read\n", seeks[2], reads[2]
    printf "script: %d write calls\n", writes
  }' "$dir/trace.txt"

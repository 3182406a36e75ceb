#!/bin/bash
# bench.sh — runs the benchmark programs of the x86_64 build under Wine 64 and prints their
# tables. Build first (tools/test.sh or tools/run.sh). Speed is measured here, never in tests.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}/x86_64
export WINEPREFIX=$B/wineprefix WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot -u >/dev/null 2>&1
W() { /usr/lib/wine/wine64 "$@"; }

echo "=== session pipes (bench_ipc)"
W "$B/bin/bench_ipc.exe"

if [ -x "$B/bin/bench_launcher_core.exe" ]; then
  echo "=== launcher core: MD5 of 256 MiB beside md5sum; backup + replace beside a plain copy"
  T=$(mktemp -d /tmp/bench_launcher_core.XXXXXX)
  head -c $((256 * 1024 * 1024)) /dev/urandom > "$T/big.bin"
  winpath() { echo "Z:${1//\//\\}"; }
  W "$B/bin/bench_launcher_core.exe" md5 "$(winpath "$T/big.bin")"
  S=$(date +%s.%N); SUM=$(md5sum "$T/big.bin" | cut -d' ' -f1); E=$(date +%s.%N)
  awk -v s="$S" -v e="$E" -v h="$SUM" 'BEGIN { printf "md5sum      %s  256 MiB in %.2f s = %.0f MiB/s\n", h, e - s, 256 / (e - s) }'
  W "$B/bin/bench_launcher_core.exe" swap "$(winpath "$T/swap")"
  rm -rf "$T"
fi

if [ -f "$B/bin/lorvex_bench/bench_lorvex.exe" ]; then
  echo "=== player client frames: player WriteFrame -> Lorvex64.dll -> game OnVideoFrame (bench_lorvex)"
  W "$B/bin/lorvex_bench/bench_lorvex.exe"
fi

if [ -f "$B/bin/frame_writer_bench.exe" ]; then
  echo "=== frame writer: player WriteFrame into FrameMemory beside a plain memcpy (frame_writer_bench)"
  W "$B/bin/frame_writer_bench.exe"
fi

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

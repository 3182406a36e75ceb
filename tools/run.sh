#!/bin/bash
# run.sh — set up a fresh Debian 12 machine if needed, build the kit into dist/ (dist/win32:
# the 32-bit programs and Lorvex.dll; dist/win64: Lorvex64.dll) and run its main job under
# Wine 64: a library end and a player process exchanging messages over the session pipes.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
export KIT_DEPS=$(bash "$HERE/setup.sh" | sed -n 's/^DEPS=//p')
for A in i686 x86_64; do
  bash "$HERE/configure.sh" $A "$B/$A"
  cmake --build "$B/$A" -j"$(nproc)"
  cmake --install "$B/$A" >/dev/null
done
echo "=== dist/"
mkdir -p "$SRC/dist/win32" "$SRC/dist/win64"; (cd "$SRC/dist" && find . -type f | sort)
export WINEPREFIX=$B/x86_64/wineprefix WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot -u >/dev/null 2>&1
run() { xvfb-run -a /usr/lib/wine/wine64 "$@"; }
echo "=== pipe session: library end <-> player process"
run "$B/x86_64/bin/ipc_demo.exe"

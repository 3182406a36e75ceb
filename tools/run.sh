#!/bin/bash
# run.sh — set up a fresh Debian 12 machine if needed, build the kit into dist/ (dist/win32:
# the 32-bit programs and Lorvex.dll; dist/win64: Lorvex64.dll) and run its main job under
# Wine: one step per deliverable, each a script in tools/steps/, run in name order.
# A step sees: SRC (the clone), B (the build root), APPS (the folder of the programs being
# shown), BIN (the test tree's bin folder: stand-ins, test games, helpers), OUT (a folder for
# what the step leaves behind), run (runs a Windows program under Wine, output to stdout) and
# winpath (a Linux path as Wine sees it).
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

APPS=$B/x86_64/bin BIN=$B/x86_64/bin OUT=$B/x86_64
export WINEPREFIX=$B/x86_64/wineprefix WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml="
WINE=/usr/lib/wine/wine64
[ -f "$WINEPREFIX/system.reg" ] || $WINE wineboot -u >/dev/null 2>&1
run() { xvfb-run -a -s "-screen 0 1280x1024x24" $WINE "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
for step in "$HERE"/steps/*.sh; do
  source "$step"
done

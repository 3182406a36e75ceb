#!/bin/bash
# run.sh — set up a fresh Debian 12 machine if needed, build the kit into dist/ (dist/win32:
# the 32-bit programs and Lorvex.dll; dist/win64: Lorvex64.dll) and run its main job under
# Wine: one step per deliverable, each a script in tools/steps/, run in name order. What runs
# is what ships: the programs from dist/win32 (and Lorvex64.dll from dist/win64), under the
# Wine that tools/setup.sh built in WoW64 mode (its one loader runs 32-bit and 64-bit
# programs); test games and stand-ins come from the build trees.
# A step sees: SRC (the clone), B (the build root), APPS and APPS64 (dist/win32, dist/win64),
# LORVEX (the client library's name in APPS), step (prints the step's header),
# BIN and BIN64 (the i686 and x86_64 trees' bin folders: test games, stand-ins, helpers), OUT
# (a folder for what the step leaves behind), WINE (the Wine loader), run (runs a Windows
# program under Wine, output to stdout, under an Xvfb display of its own) and winpath (a Linux path as Wine sees it).
# On a host whose kernel runs no 32-bit code (or with KIT_NO_32BIT=1) every step runs the x86_64
# test build of its program instead, and its header says so. KIT_STEPS="10 20" runs only the
# steps whose names start so.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
source "$HERE/lib/prologue.sh"
kit_prologue install
# a step's loopback servers end with the main job, also when a step fails
trap 'kit_stop_spawned; kill $(jobs -p) 2>/dev/null || true' EXIT
echo "=== dist/"
mkdir -p "$SRC/dist/win32" "$SRC/dist/win64"; (cd "$SRC/dist" && find . -type f | sort)

APPS=$SRC/dist/win32 APPS64=$SRC/dist/win64 BIN=$B/i686/bin BIN64=$B/x86_64/bin OUT=$B/main-job
LORVEX=Lorvex.dll ROAD=""
if [ "$KIT_RUN32" = 0 ]; then
  echo "=== no 32-bit program runs here ($WHY32): every step runs the x86_64 test build"
  APPS=$BIN64 BIN=$BIN64 LORVEX=Lorvex64.dll ROAD=" [x86_64 test build: no 32-bit program runs here]"
fi
step() { echo "=== $*$ROAD"; }
mkdir -p "$OUT"
WINE=$KIT_WINE/bin/wine
kit_wine_env "$OUT/wineprefix"
kind="64-bit programs only"
if [ -f "$KIT_WINE/lib/i386-windows/ntdll.dll" ]; then kind="WoW64 build: 32-bit and 64-bit programs"; fi
echo "=== Wine: $("$WINE" --version) ($kind) in $WINEPREFIX"
bash "$SRC/cmake/wine-prefix.sh" "$WINE"
run() { kit_run_xvfb "$WINE" "$@"; }
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
for step in "$HERE"/steps/*.sh; do
  if [ -n "${KIT_STEPS:-}" ]; then
    name=$(basename "$step"); want=0
    for w in $KIT_STEPS; do [[ $name == "$w"* ]] && want=1; done
    [ $want = 1 ] || continue
  fi
  source "$step"
done

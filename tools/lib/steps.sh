#!/bin/bash
# steps.sh — the main job's steps (tools/steps/*.sh, in name order), run by tools/run.sh on the
# host or, on the emulator road, in the emulated guest. KIT_STEPS_ROAD says which programs run:
#   native  the shipped images, on this host;
#   guest   the shipped images, in the emulated guest (its prefix on the guest's tmpfs);
#   x86_64  the x86_64 test build of each program (no 32-bit program runs here; WHY32 says why).
# A step sees: SRC (the clone), B (the build root), APPS and APPS64 (dist/win32, dist/win64),
# LORVEX (the client library's name in APPS), BITS (32, or 64 where the x86_64 builds stand in:
# the test games' and test programs' bitness), step (prints the step's header, with the road),
# image (names the image of a program that really runs, for the header),
# BIN and BIN64 (the i686 and x86_64 trees' bin folders: test games, stand-ins, helpers), OUT
# (a folder for what the step leaves behind), WINE (the Wine loader), run (runs a Windows
# program under Wine, output to stdout, under an Xvfb display of its own) and winpath (a Linux
# path as Wine sees it).
set -euo pipefail
HERE=$(cd "$(dirname "$0")/.." && pwd)
# in the guest only the kit's own variables arrive
SRC=${SRC:-$(cd "$HERE/.." && pwd)} B=${B:-${KIT_BUILD:-$SRC/build}} WHY32=${WHY32:-}
source "$HERE/lib/proc.sh"
source "$HERE/lib/wine-env.sh"
# a step's loopback servers end with the main job, also when a step fails
trap 'kill $(jobs -p) 2>/dev/null || true' EXIT
APPS=$SRC/dist/win32 APPS64=$SRC/dist/win64 BIN=$B/i686/bin BIN64=$B/x86_64/bin OUT=$B/main-job
LORVEX=Lorvex.dll ROAD="" BITS=32
case ${KIT_STEPS_ROAD:-native} in
  x86_64)
    echo "=== no 32-bit program runs here ($WHY32): every step runs the x86_64 test build"
    APPS=$BIN64 BIN=$BIN64 LORVEX=Lorvex64.dll BITS=64 ROAD=" [x86_64 road: no 32-bit program runs here]" ;;
  guest) ROAD=" [shipped 32-bit image, in the emulated guest]" ;;
esac
step() { echo "=== $*$ROAD"; }
# image NAME — how a step's header names the image of NAME that really runs: the shipped one,
# or on the x86_64 road its x86_64 test build (Lorvex64.dll is the shipped 64-bit library)
image() {
  case $BITS:$1 in
    32:*)               echo "the shipped $1" ;;
    64:Lorvex64.dll)    echo "the shipped Lorvex64.dll (in place of Lorvex.dll)" ;;
    64:*)               echo "the x86_64 test build of $1" ;;
  esac
}
mkdir -p "$OUT"
WINE=$KIT_WINE/bin/wine
kit_wine_env "$OUT/wineprefix"
if [ "${KIT_STEPS_ROAD:-}" = guest ]; then
  # Wine's many small file operations cost a round trip to the host each on the shared root
  mkdir -p "$WINEPREFIX" && mount -t tmpfs -o mode=755 tmpfs "$WINEPREFIX"
fi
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

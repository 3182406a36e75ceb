#!/bin/bash
# test.sh — set up a fresh Debian 12 machine if needed, build both trees and run every test of
# each under Wine with an Xvfb display: the i686 tree (the shipped 32-bit images, run by the
# Wine that tools/setup.sh builds in WoW64 mode) and the x86_64 tree (Lorvex64.dll and the
# 64-bit test builds, under the same Wine). The static image checks are part of both suites.
# Build trees: $KIT_BUILD (default build/) holds i686/ and x86_64/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
SETUP=$(bash "$HERE/setup.sh")
export KIT_DEPS=$(echo "$SETUP" | sed -n 's/^DEPS=//p') KIT_WINE=$(echo "$SETUP" | sed -n 's/^WINE=//p')
for A in i686 x86_64; do
  bash "$HERE/configure.sh" $A "$B/$A"
  cmake --build "$B/$A" -j"$(nproc)"
done
rc=0
for A in i686 x86_64; do
  echo "=== $A: every test under Wine ($([ $A = i686 ] && echo "the shipped 32-bit images" || echo "Lorvex64.dll and the 64-bit test builds"))"
  # x86_64 last, so ctest's closing summary is the main suite's
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$SRC/cmake/run-ctest-wine.sh" "$B/$A" \
      -j"$(nproc)" --timeout 300 "$@" || rc=$?
done
exit $rc

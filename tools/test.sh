#!/bin/bash
# test.sh — set up a fresh Debian 12 machine if needed, build both trees and run every test:
# the 32-bit outputs' static checks, then the whole suite under Wine 64 with an Xvfb display.
# Build trees: $KIT_BUILD (default build/) holds i686/ and x86_64/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
export KIT_DEPS=$(bash "$HERE/setup.sh" | sed -n 's/^DEPS=//p')
for A in i686 x86_64; do
  bash "$HERE/configure.sh" $A "$B/$A"
  cmake --build "$B/$A" -j"$(nproc)"
done
rc=0
echo "=== i686: static checks of the shipped images"
(cd "$B/i686" && ctest --output-on-failure -j"$(nproc)") || rc=$?
echo "=== x86_64: every test under Wine"
# x86_64 last, so ctest's closing summary is the main suite's
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$SRC/cmake/run-ctest-wine.sh" "$B/x86_64" \
    -j"$(nproc)" --timeout 300 "$@" || rc=$?
exit $rc

#!/bin/bash
# test.sh [ctest args...] — set up a fresh Debian 12 machine if needed, build both trees and run
# every test of each under Wine with an Xvfb display: the i686 tree (the shipped 32-bit images,
# run by the Wine that tools/setup.sh builds in WoW64 mode) and the x86_64 tree (Lorvex64.dll and
# the 64-bit test builds, under the same Wine). The static image checks are part of both suites.
# On a host whose kernel runs no 32-bit code (or with KIT_NO_32BIT=1) the i686 tree runs its
# static image checks only, the whole x86_64 suite runs, and the run says why.
# The trees build while Wine is still building (they need only the libraries).
# Build trees: $KIT_BUILD (default build/) holds i686/ and x86_64/.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
mkdir -p "$B"
bash "$HERE/setup.sh" wine > "$B/.setup-wine.out" & WINE_SETUP=$!
SETUP=$(bash "$HERE/setup.sh" deps)
export KIT_DEPS=$(echo "$SETUP" | sed -n 's/^DEPS=//p') KIT_WINE=$(echo "$SETUP" | sed -n 's/^WINE=//p')
export KIT_RUN32=$(echo "$SETUP" | sed -n 's/^RUN32=//p')
WHY32=$(echo "$SETUP" | sed -n 's/^WHY32=//p')
build_trees() {
  for A in i686 x86_64; do
    bash "$HERE/configure.sh" $A "$B/$A"
    cmake --build "$B/$A" -j"$(nproc)"
  done
}
build_trees
if ! wait $WINE_SETUP; then echo "Wine set-up failed: no test can run" >&2; exit 1; fi
rc=0
if [ -z "${KIT_ROAD_TEST:-}" ]; then
  # the road of a host without 32-bit code, forced, whatever this host is; it configures the
  # i686 tree without Wine, so the trees are configured again afterwards
  echo "=== the road of a host that runs no 32-bit code (KIT_NO_32BIT=1)"
  KIT_BUILD=$B bash "$SRC/tests/tools/host32_road_test.sh" || rc=$?
  build_trees
fi
for A in i686 x86_64; do
  if [ $A = i686 ] && [ "$KIT_RUN32" = 0 ]; then
    echo "=== i686: the static image checks only; the 32-bit suite does not run: $WHY32"
  else
    echo "=== $A: every test under Wine ($([ $A = i686 ] && echo "the shipped 32-bit images" || echo "Lorvex64.dll and the 64-bit test builds"))"
  fi
  # x86_64 last, so ctest's closing summary is the main suite's
  xvfb-run -a -s "-screen 0 1280x1024x24" bash "$SRC/cmake/run-ctest-wine.sh" "$B/$A" \
      -j"$(nproc)" --timeout 300 "$@" || rc=$?
done
exit $rc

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
source "$HERE/lib/prologue.sh"
kit_prologue
rc=0
if [ -z "${KIT_ROAD_TEST:-}" ]; then
  echo "=== set-up's look-up of this machine's Debian archive"
  bash "$SRC/tests/tools/apt_sources_test.sh" || rc=$?
  echo "=== set-up's reading of the kernel probe"
  bash "$SRC/tests/tools/host32_probe_test.sh" || rc=$?
  # the road of a host without 32-bit code, forced, whatever this host is; it configures the
  # i686 tree without Wine, so the trees are configured again afterwards
  echo "=== the road of a host that runs no 32-bit code (KIT_NO_32BIT=1)"
  KIT_BUILD=$B bash "$SRC/tests/tools/host32_road_test.sh" || rc=$?
  kit_build_trees
fi
for A in i686 x86_64; do
  if [ $A = i686 ] && [ "$KIT_RUN32" = 0 ]; then
    echo "=== i686: the static image checks only; the 32-bit suite does not run: $WHY32"
  else
    echo "=== $A: every test under Wine ($([ $A = i686 ] && echo "the shipped 32-bit images" || echo "Lorvex64.dll and the 64-bit test builds"))"
  fi
  # x86_64 last, so ctest's closing summary is the main suite's
  kit_run_xvfb bash "$SRC/cmake/run-ctest-wine.sh" "$B/$A" -j"${JOBS:-$(nproc)}" --timeout 300 "$@" || rc=$?
done
exit $rc

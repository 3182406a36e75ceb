#!/bin/bash
# test.sh [ctest args...] — set up a fresh Debian 12 machine if needed, build both trees and run
# every test of each under Wine with an Xvfb display: the i686 tree (the shipped 32-bit images,
# run by the Wine that tools/setup.sh builds in WoW64 mode) and the x86_64 tree (Lorvex64.dll and
# the 64-bit test builds, under the same Wine). The static image checks are part of both suites.
# On a host whose kernel runs no 32-bit code the shipped images run in an emulated guest
# (tools/lib/guest.sh): by default a smoke set (tests/shipped_smoke.txt), with KIT_SHIPPED=all the
# whole i686 suite; then the whole x86_64 suite on the host. With KIT_NO_32BIT=1 (or where no guest
# can be made) the i686 tree runs its static image checks only, and the run says why.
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
  if [ "$KIT_ROAD" = emulator ]; then
    echo "=== the emulated guest's runner (a job's status, words and files; the guest's own failures)"
    bash "$SRC/tests/tools/guest_test.sh" || rc=$?
  fi
  kit_build_trees
fi
# The shipped images in the emulated guest: the smoke set (tests/shipped_smoke.txt), or with
# KIT_SHIPPED=all the whole i686 suite. The guest's own failures (boot, mount, Wine) say so and
# fail the command.
run_in_guest() {
  local what=$1; shift
  source "$HERE/lib/guest.sh"
  GUEST_DIR=$KIT_GUEST
  local t0; t0=$(date +%s)
  local grc=0
  KIT_GUEST_SCRATCH="$B/i686" kit_guest_run bash "$SRC/tools/guest/ctest-suite.sh" "$B/i686" \
    -j"${JOBS:-$(kit_guest_cpus)}" --timeout 1800 "$@" || grc=$?
  local e=$(( $(date +%s) - t0 ))
  case $grc in
    0)   echo "=== i686 in the emulated guest: $what passed, in $((e / 60)) min $((e % 60)) s (ctest's log: $B/i686.guest-LastTest.log)" ;;
    125) echo "=== i686 in the emulated guest: FAILED: the guest itself failed (above), after $e s; the shipped images were not tested" ;;
    *)   echo "=== i686 in the emulated guest: FAILED: $what had failures (exit status $grc), in $((e / 60)) min $((e % 60)) s" ;;
  esac
  return $grc
}
for A in i686 x86_64; do
  if [ $A = i686 ] && [ "$KIT_ROAD" = emulator ]; then
    if [ "${KIT_SHIPPED:-smoke}" = all ]; then
      echo "=== i686: every test, the shipped 32-bit images in the emulated guest ($(cat "$KIT_GUEST/kernel"), $(kit_guest_cpus 2>/dev/null || nproc) virtual CPUs)"
      run_in_guest "the whole suite" "$@" || rc=$?
    else
      smoke=$(grep -vE '^(#|$)' "$SRC/tests/shipped_smoke.txt" | paste -sd'|')
      echo "=== i686: the smoke set (one end-to-end test per deliverable, the static image checks), the shipped 32-bit images in the emulated guest; KIT_SHIPPED=all runs every test"
      run_in_guest "the smoke set" -R "^($smoke)\$" "$@" || rc=$?
    fi
    continue
  fi
  if [ $A = i686 ] && [ "$KIT_ROAD" = x86_64 ]; then
    echo "=== i686: the static image checks only; the 32-bit suite does not run: $WHY32"
  else
    echo "=== $A: every test under Wine ($([ $A = i686 ] && echo "the shipped 32-bit images" || echo "Lorvex64.dll and the 64-bit test builds"))"
  fi
  # x86_64 last, so ctest's closing summary is the main suite's
  kit_run_xvfb bash "$SRC/cmake/run-ctest-wine.sh" "$B/$A" -j"${JOBS:-$(nproc)}" --timeout 300 "$@" || rc=$?
done
exit $rc

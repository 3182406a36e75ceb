#!/bin/bash
# run.sh — set up a fresh Debian 12 machine if needed, build the kit into dist/ (dist/win32:
# the 32-bit programs and Lorvex.dll; dist/win64: Lorvex64.dll) and run its main job under
# Wine: one step per deliverable, each a script in tools/steps/, run in name order by
# tools/lib/steps.sh. What runs is what ships: the programs from dist/win32 (and Lorvex64.dll
# from dist/win64), under the Wine that tools/setup.sh built in WoW64 mode (its one loader runs
# 32-bit and 64-bit programs); test games and stand-ins come from the build trees.
# Where this host's kernel refuses 32-bit code, KIT_SHIPPED=emulator (or all, or
# KIT_REQUIRE_32BIT=1) runs the whole job in the emulated guest (tools/lib/guest.sh), with the
# shipped images; otherwise there (and with KIT_NO_32BIT=1 anywhere) every step runs the x86_64
# test build of its program instead, its header names the image that ran, and the job's last
# lines say how to see the shipped ones run. KIT_STEPS="10 20" runs only the steps whose names
# start so.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
source "$HERE/lib/prologue.sh"
SHIPPED=${KIT_SHIPPED:-}
[ "${KIT_REQUIRE_32BIT:-0}" != 1 ] || { SHIPPED=${SHIPPED:-emulator}; KIT_NEEDS_SHIPPED=1; }
kit_prologue install
echo "=== dist/"
mkdir -p "$SRC/dist/win32" "$SRC/dist/win64"; (cd "$SRC/dist" && find . -type f | sort)
export SRC B
# The guest's measured time, for the last lines of a job that ran the x86_64 builds instead
GUEST_JOB_TIME="about 12 minutes on 8 cores"
case $KIT_ROAD:$SHIPPED in
  emulator:?*)
    GCPU=$(source "$HERE/lib/guest.sh"; kit_guest_cpus)
    echo "=== the main job runs in the emulated guest ($(cat "$KIT_GUEST/kernel"), $GCPU virtual CPUs): the shipped 32-bit images"
    t0=$(date +%s); rc=0
    # In a process group of its own (kit_run_bg): an interrupt of this command reaches the
    # guest's runner at once, which ends its emulator. The job's prefix is on
    # the guest's tmpfs; what the steps leave behind reaches the host.
    kit_run_bg env KIT_STEPS_ROAD=guest bash -c '
      source "$1/lib/proc.sh"; source "$1/lib/guest.sh"; GUEST_DIR=$2; shift 2
      kit_guest_run "$@"' _ "$HERE" "$KIT_GUEST" bash "$HERE/lib/steps.sh" || rc=$?
    e=$(( $(date +%s) - t0 ))
    [ $rc = 125 ] && echo "=== FAILED: the guest itself failed (above); the main job did not run"
    echo "=== the main job in the emulated guest took $((e / 60)) min $((e % 60)) s"
    exit $rc ;;
  emulator:*) export KIT_STEPS_ROAD=x86_64 ;;
  x86_64:*)   export KIT_STEPS_ROAD=x86_64 ;;
  *)          export KIT_STEPS_ROAD=native ;;
esac
export WHY32
rc=0; kit_run_bg bash "$HERE/lib/steps.sh" || rc=$?
if [ "$KIT_ROAD" = emulator ]; then
  echo "=== the steps ran the x86_64 test builds, not the shipped 32-bit images: $WHY32."
  echo "=== to see the shipped images run, in the emulated guest: KIT_SHIPPED=emulator bash tools/run.sh ($GUEST_JOB_TIME)"
fi
exit $rc

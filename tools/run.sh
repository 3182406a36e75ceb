#!/bin/bash
# run.sh — set up a fresh Debian 12 machine if needed, build the kit into dist/ (dist/win32:
# the 32-bit programs and Lorvex.dll; dist/win64: Lorvex64.dll) and run its main job under
# Wine: one step per deliverable, each a script in tools/steps/, run in name order by
# tools/lib/steps.sh. What runs is what ships: the programs from dist/win32 (and Lorvex64.dll
# from dist/win64), under the Wine that tools/setup.sh built in WoW64 mode (its one loader runs
# 32-bit and 64-bit programs); test games and stand-ins come from the build trees.
# Where this host's kernel refuses 32-bit code, KIT_SHIPPED=emulator runs the whole job in the
# emulated guest (tools/lib/guest.sh), with the shipped images; otherwise there (and with
# KIT_NO_32BIT=1 anywhere) every step runs the x86_64 test build of its program instead. Each
# step's header says which road it took. KIT_STEPS="10 20" runs only the steps whose names
# start so.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
source "$HERE/lib/prologue.sh"
kit_prologue install
echo "=== dist/"
mkdir -p "$SRC/dist/win32" "$SRC/dist/win64"; (cd "$SRC/dist" && find . -type f | sort)
export SRC B
case $KIT_ROAD:${KIT_SHIPPED:-} in
  emulator:emulator)
    source "$HERE/lib/guest.sh"
    GUEST_DIR=$KIT_GUEST
    echo "=== the main job runs in the emulated guest ($(cat "$GUEST_DIR/kernel"), $(kit_guest_cpus) virtual CPUs): the shipped 32-bit images"
    t0=$(date +%s); rc=0
    # the job's prefix on the guest's tmpfs; what the steps leave behind reaches the host
    KIT_STEPS_ROAD=guest kit_guest_run bash "$HERE/lib/steps.sh" || rc=$?
    e=$(( $(date +%s) - t0 ))
    [ $rc = 125 ] && echo "=== FAILED: the guest itself failed (above); the main job did not run"
    echo "=== the main job in the emulated guest took $((e / 60)) min $((e % 60)) s"
    exit $rc ;;
  emulator:*) export KIT_STEPS_ROAD=x86_64
              WHY32="$WHY32; KIT_SHIPPED=emulator runs the shipped images in the emulated guest" ;;
  x86_64:*)   export KIT_STEPS_ROAD=x86_64 ;;
  *)          export KIT_STEPS_ROAD=native ;;
esac
export WHY32
bash "$HERE/lib/steps.sh"

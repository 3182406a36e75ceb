#!/bin/bash
# test.sh [ctest args...] — the test command: set up a fresh Debian 12 machine if needed, build
# both trees, run the command's own tests (tests/tools) and every test of both trees under Wine,
# and end with one line for the own tests and one per tree. The suites are tools/test-suites.sh's
# (tools/lib/suites.sh): the i686 tree's shipped 32-bit images natively, in the emulated guest
# (a smoke set, or with KIT_SHIPPED=all every test) or, on the x86_64 road, statically checked
# only; the x86_64 tree's Lorvex64.dll and 64-bit test builds on this host. See docs/testing.md.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
source "$HERE/lib/prologue.sh"
source "$HERE/lib/suites.sh"

# own_tests — the command's own tests, side by side, each in its own process group with its
# output kept in $B/own-tests/, shown in order once all are done. The nested runs they make use
# build roots, trees or Wine prefixes of their own.
own_tests() {
  local t=$B/own-tests name names=() pids=() t0=$SECONDS r i failed=()
  rm -rf "$t"; mkdir -p "$t"
  own() { name=$1; shift; kit_spawn "$@" > "$t/$name.log" 2>&1; names+=("$name"); pids+=("$KIT_LAST_SPAWNED"); }
  # the guest runner's dozen guests get two virtual CPUs each: a third less of the host's time
  # than one per core, which the tests beside them get
  [ "$KIT_ROAD" != emulator ] || own guest_test env KIT_GUEST_CPUS=2 bash "$SRC/tests/tools/guest_test.sh"
  own apt_sources_test bash "$SRC/tests/tools/apt_sources_test.sh"
  own host32_probe_test bash "$SRC/tests/tools/host32_probe_test.sh"
  own host32_road_test env KIT_BUILD="$B" bash "$SRC/tests/tools/host32_road_test.sh"
  own test_command_test env KIT_BUILD="$B" bash "$SRC/tests/tools/test_command_test.sh"
  for i in "${!names[@]}"; do
    r=0; wait "${pids[i]}" || r=$?
    echo "=== the command's own test ${names[i]} ($(( SECONDS - t0 )) s from the start)"
    cat "$t/${names[i]}.log"
    [ $r = 0 ] || failed+=("${names[i]}")
  done
  if [ ${#failed[@]} = 0 ]; then SUMMARY+=("=== the command's own tests (tests/tools): passed")
  else SUMMARY+=("=== the command's own tests (tests/tools): FAILED: ${failed[*]} (above)"); rc=1; fi
}

# schedule [ctest args...] — what runs beside what. On the emulator road, on four cores or more,
# the guest's half and the x86_64 suite's long chains start first (the guest's start-up and those
# chains set the command's end), the own tests run beside them (their guests mostly wait while
# booting), and the rest of the x86_64 suite starts when the own tests are done: started with
# them, it was measured to slow every part down on a host they already fill. On fewer cores (the
# own tests' guests alone fill the host there, and a guest's boot has a deadline), and on the
# roads without a guest, the suites follow the own tests.
schedule() {
  if [ "$KIT_ROAD" = emulator ] && (( SUITES_N >= 4 )); then
    kit_suites_start "$@"; own_tests; kit_suites_finish "$@"
  else
    own_tests; kit_suites_start "$@"; kit_suites_finish "$@"
  fi
}

KIT_NEEDS_SHIPPED=1
kit_prologue          # set-up, and both trees built
schedule "$@"         # the own tests and both suites
printf '%s\n' "${SUMMARY[@]}"
exit $rc

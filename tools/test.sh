#!/bin/bash
# test.sh [ctest args...] — set up a fresh Debian 12 machine if needed, build both trees and run
# every test of each under Wine with an Xvfb display: the i686 tree (the shipped 32-bit images,
# run by the Wine that tools/setup.sh builds in WoW64 mode) and the x86_64 tree (Lorvex64.dll and
# the 64-bit test builds, under the same Wine). The static image checks are part of both suites.
# On a host whose kernel runs no 32-bit code the shipped images run in an emulated guest
# (tools/lib/guest.sh): by default a smoke set (tests/shipped_smoke.txt), with KIT_SHIPPED=all the
# whole i686 suite, at the same time as the whole x86_64 suite on the host; the guest's output
# goes to a log, shown when both are done, with a progress line a minute meanwhile. Only
# KIT_NO_32BIT=1 takes the road where the i686 tree runs its static image checks only: where no
# guest can be made without it, the command fails and says why.
# The shipped images cannot drop out quietly: a missing or empty tree, a line of the smoke set
# that matches no registered i686 test, a ctest that finds no test, a failing test in the guest
# and a guest that fails on its own each fail the command, named in its last lines.
# The trees build while Wine is still building (they need only the libraries).
# Build trees: $KIT_BUILD (default build/) holds i686/ and x86_64/. KIT_SMOKE_LIST names another
# smoke set and KIT_GUEST_LOG another file for the guest's output (the command's own tests use
# them).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
SMOKE=${KIT_SMOKE_LIST:-$SRC/tests/shipped_smoke.txt}
source "$HERE/lib/prologue.sh"
KIT_NEEDS_SHIPPED=1
kit_prologue
rc=0 TOOLS_FAILED=()
# tool_test NAME COMMAND... — one of the command's own tests; a failure is kept for the last lines
tool_test() {
  local name=$1 t0=$SECONDS; shift
  kit_run_bg "$@" || { TOOLS_FAILED+=("$name"); rc=1; }
  echo "[$(date +%T)] $name: $(( SECONDS - t0 )) s"
}
GT_PID=""
if [ -z "${KIT_ROAD_TEST:-}" ] && [ "$KIT_ROAD" = emulator ]; then
  # the guest's runner's tests use neither tree: they run beside the command's other own tests
  # (their guests mostly wait while booting), their output kept until those are done. Their jobs
  # are small, and a dozen guests run at once: two virtual CPUs each use a third less of the
  # host's time than one per core, which the tests beside them get
  GT_LOG=$B/guest_test.log GT_T0=$SECONDS
  kit_spawn env KIT_GUEST_CPUS=2 bash "$SRC/tests/tools/guest_test.sh" > "$GT_LOG" 2>&1
  GT_PID=$KIT_LAST_SPAWNED
fi
if [ -z "${KIT_ROAD_TEST:-}" ]; then
  # the road of a host without 32-bit code, forced, whatever this host is; it configures the
  # i686 tree without Wine, so the trees are configured again afterwards, before the guest's
  # half starts on the i686 tree
  echo "=== the road of a host that runs no 32-bit code (KIT_NO_32BIT=1)"
  tool_test host32_road_test env KIT_BUILD="$B" bash "$SRC/tests/tools/host32_road_test.sh"
  kit_build_trees
fi
# the command's own tests; on the emulator road they run before the guest's half starts: the
# test command's checks make a Wine prefix in the i686 tree, which the guest must not meet half
# made, and their nested run uses the x86_64 tree's prefix, whose start would end the suite's
# Wine server
tool_tests() {
  [ -z "${KIT_ROAD_TEST:-}" ] || return 0
  echo "=== set-up's look-up of this machine's Debian archive"
  tool_test apt_sources_test bash "$SRC/tests/tools/apt_sources_test.sh"
  echo "=== set-up's reading of the kernel probe"
  tool_test host32_probe_test bash "$SRC/tests/tools/host32_probe_test.sh"
  echo "=== the test command's own checks (a tree or a smoke line with no test, a failing test in the guest)"
  tool_test test_command_test env KIT_BUILD="$B" bash "$SRC/tests/tools/test_command_test.sh"
  if [ -n "$GT_PID" ]; then
    echo "=== the emulated guest's runner (a job's status, words and files; the guest's own failures), run beside the tests above"
    local grc=0; wait "$GT_PID" || grc=$?
    cat "$GT_LOG"
    [ $grc = 0 ] || { TOOLS_FAILED+=(guest_test); rc=1; }
    echo "[$(date +%T)] guest_test: $(( SECONDS - GT_T0 )) s"
  fi
}

# A tree that is missing or holds no built program would pass with nothing tested.
for A in i686 x86_64; do
  if [ ! -f "$B/$A/CTestTestfile.cmake" ] || ! compgen -G "$B/$A/bin/*.exe" >/dev/null; then
    echo "=== FAILED: the $A tree $B/$A is missing or empty (no CTestTestfile.cmake or no program in bin/): its tests cannot run" >&2
    exit 1
  fi
done
N=${JOBS:-$(nproc)}
SUMMARY=()   # the last lines: the command's own tests, then one per half
# tools_summary — the command's own tests' line (none when they did not run)
tools_summary() {
  [ -z "${KIT_ROAD_TEST:-}" ] || return 0
  if [ ${#TOOLS_FAILED[@]} = 0 ]; then SUMMARY+=("=== the command's own tests (tests/tools): passed")
  else SUMMARY+=("=== the command's own tests (tests/tools): FAILED: ${TOOLS_FAILED[*]} (above)"); fi
}

if [ "$KIT_ROAD" != emulator ]; then
  tool_tests; tools_summary
  for A in i686 x86_64; do
    if [ $A = i686 ] && [ "$KIT_ROAD" = x86_64 ]; then
      echo "=== i686: the static image checks only; the 32-bit suite does not run: $WHY32"
    else
      echo "=== $A: every test under Wine ($([ $A = i686 ] && echo "the shipped 32-bit images" || echo "Lorvex64.dll and the 64-bit test builds"))"
    fi
    arc=0
    kit_run_bg xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/$A" -j"$N" --timeout 300 "$@" || arc=$?
    [ $arc = 0 ] && SUMMARY+=("=== $A: passed") || { SUMMARY+=("=== $A: FAILED (exit status $arc)"); rc=1; }
  done
  printf '%s\n' "${SUMMARY[@]}"
  exit $rc
fi

# The emulator road: the guest's half in the background, the host's half meanwhile.
if [ "${KIT_SHIPPED:-}" = all ]; then
  WHAT="the whole i686 suite"; GARGS=()
else
  WHAT="the smoke set"
  smoke=$(grep -vE '^(#|$)' "$SMOKE" | paste -sd'|')
  [ -n "$smoke" ] || { echo "=== FAILED: the smoke set $SMOKE names no test" >&2; exit 1; }
  GARGS=(--each-line-matches "$SMOKE" -R "^($smoke)\$")
fi
GLOG=${KIT_GUEST_LOG:-$B/i686.guest.log}
GCPU=$(source "$HERE/lib/guest.sh"; kit_guest_cpus)
echo "=== i686: $WHAT, the shipped 32-bit images in the emulated guest ($(cat "$KIT_GUEST/kernel"), $GCPU virtual CPUs), at the same time as the x86_64 suite; its output: $GLOG (shown at the end)$([ "$WHAT" = "the smoke set" ] && echo "; KIT_SHIPPED=all runs every test")"
# The guest runs as many tests as it has virtual CPUs; the host's suite shares the host's cores
# with them: each of its tests waits on Wine and its pipes more than it computes, so it keeps
# most of its jobs, but leaves room for the guest's busiest moments.
HOSTJ=$(( N * 3 / 4 )); (( HOSTJ >= 1 )) || HOSTJ=1
# guest_progress — one line on how far the guest's ctest is, read from its output
guest_progress() {
  local last
  last=$(grep -aoE '^ *[0-9]+/[0-9]+ Test +#' "$GLOG" 2>/dev/null | tail -1 | tr -d ' ' | cut -d T -f1)
  if [ -n "$last" ]; then
    # a skipped or disabled test is neither passed nor failed
    echo "${last%/*} of ${last#*/} tests done, $(grep -aE '^ *[0-9]+/[0-9]+ Test +#' "$GLOG" |
      grep -avcE ' Passed |\*\*\*Skipped|\*\*\*Not Run \(Disabled\)') failed"
  elif grep -aq '^Test project' "$GLOG" 2>/dev/null; then echo "ctest started"
  else echo "booting, preparing the prefix and the test lists"
  fi
}
tool_tests; tools_summary
G0=$(date +%s)
# KIT_SUITE_RUN tags this run: a guest that dies takes the suite up where it left it, and only
# within this run (tools/guest/ctest-suite.sh); KIT_GUEST_STATE keeps its files beside its log
kit_spawn env KIT_GUEST_STATE="${GLOG%.log}" KIT_GUEST_SCRATCH="$B/i686" KIT_SUITE_RUN="$(date +%s)-$$" bash -c '
  source "$1/lib/proc.sh"; source "$1/lib/guest.sh"; GUEST_DIR=$2; shift 2
  kit_guest_run "$@"' _ "$HERE" "$KIT_GUEST" \
  bash "$SRC/tools/guest/ctest-suite.sh" "$B/i686" "${GARGS[@]}" -j"$GCPU" "$@" > "$GLOG" 2>&1
GPID=$KIT_LAST_SPAWNED
echo "[$(date +%T)] i686 in the emulated guest, $(( ($(date +%s) - G0) / 60 )) min in: $(guest_progress)"
echo "=== x86_64: every test under Wine (Lorvex64.dll and the 64-bit test builds), -j$HOSTJ beside the guest"
kit_spawn xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/x86_64" -j"$HOSTJ" --timeout 300 "$@"
HPID=$KIT_LAST_SPAWNED

last=$(date +%s) hrc="" grc=""
while [ -z "$hrc" ] || [ -z "$grc" ]; do
  sleep 2
  if [ -z "$hrc" ] && ! kill -0 "$HPID" 2>/dev/null; then hrc=0; wait "$HPID" || hrc=$?; fi
  if [ -z "$grc" ] && ! kill -0 "$GPID" 2>/dev/null; then grc=0; wait "$GPID" || grc=$?; fi
  now=$(date +%s)
  if [ -z "$grc" ] && (( now - last >= 60 )); then
    e=$(( now - G0 ))
    echo "[$(date +%T)] i686 in the emulated guest, $((e / 60)) min $((e % 60)) s in: $(guest_progress)"
    last=$now
  fi
done
GE=$(( $(date +%s) - G0 ))
echo
echo "=== i686 in the emulated guest: its output ($GLOG)"
cat "$GLOG"
echo
[ $hrc = 0 ] && SUMMARY+=("=== x86_64: passed") || { SUMMARY+=("=== x86_64: FAILED (exit status $hrc; above)"); rc=1; }
took="$((GE / 60)) min $((GE % 60)) s"
while IFS= read -r l; do SUMMARY+=("=== i686 in the emulated guest: FAILED: ${l#NO TEST MATCHES }"); done \
  < <(grep -a '^NO TEST MATCHES ' "$GLOG" || true)
# (no failed test is the good case: grep's "no match" must not end the command under pipefail)
failed=$(sed -n '/^The following tests FAILED:/,$p' "$GLOG" | { grep -aE '^[[:space:]]+[0-9]+ - ' || true; } |
  sed 's/^[[:space:]]*[0-9]* - //' | paste -sd';' | sed 's/;/; /g')
case $grc in
  0)   SUMMARY+=("=== i686 in the emulated guest: $WHAT passed, in $took (ctest's log: ${GLOG%.log}-LastTest.log)") ;;
  125) SUMMARY+=("=== i686 in the emulated guest: FAILED: the guest itself failed (its output above), after $took; the shipped images were not tested") ;;
  *)   SUMMARY+=("=== i686 in the emulated guest: FAILED: $WHAT had failures (exit status $grc), in $took${failed:+: $failed}") ;;
esac
[ $grc = 0 ] || rc=1
printf '%s\n' "${SUMMARY[@]}"
exit $rc

#!/bin/bash
# test.sh [ctest args...] — set up a fresh Debian 12 machine if needed, build both trees and run
# every test of each under Wine with an Xvfb display: the i686 tree (the shipped 32-bit images,
# run by the Wine that tools/setup.sh builds in WoW64 mode) and the x86_64 tree (Lorvex64.dll and
# the 64-bit test builds, under the same Wine). The static image checks are part of both suites.
# On a host whose kernel runs no 32-bit code the shipped images run in an emulated guest
# (tools/lib/guest.sh): by default a smoke set (tests/shipped_smoke.txt), with KIT_SHIPPED=all the
# whole i686 suite, at the same time as the whole x86_64 suite on the host and (on four cores or
# more) as the command's own tests; the output of both halves goes to logs, shown when both are
# done, with a progress line a minute meanwhile. Only
# KIT_NO_32BIT=1 takes the road where the i686 tree runs its static image checks only: where no
# guest can be made without it, the command fails and says why.
# The shipped images cannot drop out quietly: a missing or empty tree, a line of the smoke set
# that matches no registered i686 test, a ctest that finds no test, a failing test in the guest
# and a guest that fails on its own each fail the command, named in its last lines.
# The trees build while Wine is still building (they need only the libraries).
# Build trees: $KIT_BUILD (default build/) holds i686/ and x86_64/. KIT_SMOKE_LIST names another
# smoke set and KIT_GUEST_LOG another file for the guest's output, beside which the x86_64
# suite's goes (x86_64.log; the command's own tests use them).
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
# the command's own tests; on the emulator road, on four cores or more, the guest's half runs
# beside them (its suite lays a prefix of its own over the i686 tree's, where the test command's
# checks make one), and so does the early part of the x86_64 suite (see SPLIT below); the rest
# starts after them, since the checks' nested run restarts the tree's Wine server
tool_tests() {
  [ -z "${KIT_ROAD_TEST:-}" ] || return 0
  echo "=== set-up's look-up of this machine's Debian archive"
  tool_test apt_sources_test bash "$SRC/tests/tools/apt_sources_test.sh"
  echo "=== set-up's reading of the kernel probe"
  tool_test host32_probe_test bash "$SRC/tests/tools/host32_probe_test.sh"
  echo "=== the test command's own checks (a tree or a smoke line with no test, a failing test in the guest)"
  tool_test test_command_test env KIT_BUILD="$B" KIT_EARLY_LOG="${EARLY_LOG:-}" bash "$SRC/tests/tools/test_command_test.sh"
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
HLOG=$(dirname "$GLOG")/x86_64.log   # beside the guest's (the command's own runs keep theirs apart)
WLOG=$(dirname "$GLOG")/x86_64-early.log
GCPU=$(source "$HERE/lib/guest.sh"; kit_guest_cpus)
# The guest runs as many tests as it has virtual CPUs; the host's suite shares the host's cores
# with them: each of its tests waits on Wine and its pipes more than it computes, so it keeps
# most of its jobs, but leaves room for the guest's busiest moments.
HOSTJ=$(( N * 3 / 4 )); (( HOSTJ >= 1 )) || HOSTJ=1
# The command's own checks restart the x86_64 tree's Wine server (their nested run uses the
# tree), so most of the suite starts when they are done. Two parts of it start with the guest,
# beside them, in a run of their own on a prefix beside the tree's (run-ctest-wine.sh
# --own-prefix, whose start and end leave the tree's server alone) and a display of its own:
# the launcher's long walks, each in a prefix of its own (label own_prefix, a third of the
# suite's time), and the tests that show message boxes one at a time (label foreground, a chain
# of three minutes and more). A run narrowed by the caller's ctest arguments stays one run. On
# fewer than four cores, where the own tests' guests alone fill the host and a guest's boot has
# a deadline, everything waits for the own tests, as one run.
SPLIT=""; [ $# = 0 ] && [ -z "${KIT_ROAD_TEST:-}" ] && (( N >= 4 )) && SPLIT=1
EARLY='^(own_prefix|foreground)$'
WJ=$(( N * 5 / 8 )); (( WJ >= 1 )) || WJ=1
echo "=== i686: $WHAT, the shipped 32-bit images in the emulated guest ($(cat "$KIT_GUEST/kernel"), $GCPU virtual CPUs)$([ -n "$SPLIT" ] && echo ", from now on"); its output: $GLOG$([ "$WHAT" = "the smoke set" ] && echo "; KIT_SHIPPED=all runs every test")"
[ -z "$SPLIT" ] || echo "=== x86_64: the launcher's walks and the tests that show message boxes (labels own_prefix, foreground), -j$WJ, from now on; their output: $WLOG"
echo "=== x86_64: $([ -n "$SPLIT" ] && echo "the rest of the tests" || echo "every test") under Wine (Lorvex64.dll and the 64-bit test builds), -j$HOSTJ$([ -z "${KIT_ROAD_TEST:-}" ] && echo ", after the command's own tests"); its output: $HLOG"
echo "=== the output of each is shown when all are done"
# progress LOG WHAT — how far a run's ctest is, read from its output (WHAT before it starts)
progress() {
  local last
  last=$(grep -aoE '^ *[0-9]+/[0-9]+ Test +#' "$1" 2>/dev/null | tail -1 | tr -d ' ' | cut -d T -f1)
  if [ -n "$last" ]; then
    # a skipped or disabled test is neither passed nor failed
    echo "${last%/*} of ${last#*/} tests done, $(grep -aE '^ *[0-9]+/[0-9]+ Test +#' "$1" |
      grep -avcE ' Passed |\*\*\*Skipped|\*\*\*Not Run \(Disabled\)') failed"
  elif grep -aq '^Test project' "$1" 2>/dev/null; then echo "ctest started"
  else echo "$2"
  fi
}
# start_guest [ctest args...] — the guest's half in the background (GPID); G0 is its start
start_guest() {
  G0=$(date +%s)
  # KIT_SUITE_RUN tags this run: a guest that dies takes the suite up where it left it, and only
  # within this run (tools/guest/ctest-suite.sh); KIT_GUEST_STATE keeps its files beside its log.
  # Asking a shipped test program for its list costs the guest seconds: of a selection (the smoke
  # set) it asks only those whose x86_64 twins hold a selected test, their lists made by the
  # x86_64 suite's first seconds; one whose twin's list is not made yet is asked all the same
  kit_spawn env KIT_GUEST_STATE="${GLOG%.log}" KIT_GUEST_SCRATCH="$B/i686" KIT_SUITE_RUN="$(date +%s)-$$" bash -c '
    source "$1/lib/proc.sh"; source "$1/lib/guest.sh"; GUEST_DIR=$2; shift 2
    kit_guest_run "$@"' _ "$HERE" "$KIT_GUEST" \
    bash "$SRC/tools/guest/ctest-suite.sh" "$B/i686" --lists-from "$B/x86_64" "${GARGS[@]}" -j"$GCPU" "$@" > "$GLOG" 2>&1
  GPID=$KIT_LAST_SPAWNED
}
WPID="" wrc="" WE=0 HARGS=()
if [ -n "$SPLIT" ]; then
  start_guest "$@"
  kit_spawn xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/x86_64" --own-prefix -L "$EARLY" -j"$WJ" --timeout 300 > "$WLOG" 2>&1
  WPID=$KIT_LAST_SPAWNED HARGS=(-LE "$EARLY")
fi
EARLY_LOG=${WPID:+$WLOG} tool_tests; tools_summary
[ -n "$SPLIT" ] || start_guest "$@"
kit_spawn xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/x86_64" "${HARGS[@]}" -j"$HOSTJ" --timeout 300 "$@" > "$HLOG" 2>&1
HPID=$KIT_LAST_SPAWNED

last=0 hrc="" grc="" GE=0 HE=0
[ -n "$WPID" ] || wrc=0
while [ -z "$hrc" ] || [ -z "$grc" ] || [ -z "$wrc" ]; do
  if [ -z "$hrc" ] && ! kill -0 "$HPID" 2>/dev/null; then hrc=0; wait "$HPID" || hrc=$?; HE=$(( $(date +%s) - G0 )); fi
  if [ -z "$wrc" ] && ! kill -0 "$WPID" 2>/dev/null; then wrc=0; wait "$WPID" || wrc=$?; WE=$(( $(date +%s) - G0 )); fi
  if [ -z "$grc" ] && ! kill -0 "$GPID" 2>/dev/null; then grc=0; wait "$GPID" || grc=$?; GE=$(( $(date +%s) - G0 )); fi
  [ -n "$hrc" ] && [ -n "$grc" ] && [ -n "$wrc" ] && break
  now=$(date +%s)
  if (( now - last >= 60 )); then
    e=$(( now - G0 ))
    echo "[$(date +%T)] $((e / 60)) min $((e % 60)) s in: i686 in the emulated guest: $([ -n "$grc" ] && echo "done" ||
      progress "$GLOG" "booting, preparing the prefix and the test lists"); x86_64: $([ -n "$hrc" ] && echo "done" ||
      progress "$HLOG" "preparing the prefix and the test lists")$([ -n "$WPID" ] && echo "; x86_64, early part: $([ -n "$wrc" ] && echo "done" ||
      progress "$WLOG" "preparing")")"
    last=$now
  fi
  sleep 2
done
for l in ${WPID:+"$WLOG"} "$HLOG"; do echo; echo "=== x86_64: its output ($l)"; cat "$l"; done
echo
echo "=== i686 in the emulated guest: its output ($GLOG)"
cat "$GLOG"
echo
(( WE <= HE )) || HE=$WE
if [ "$hrc" = 0 ] && [ "$wrc" = 0 ]; then SUMMARY+=("=== x86_64: passed, in $((HE / 60)) min $((HE % 60)) s")
else SUMMARY+=("=== x86_64: FAILED (exit status $hrc$([ -n "$WPID" ] && echo ", $wrc in its early part"); above)"); rc=1; fi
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

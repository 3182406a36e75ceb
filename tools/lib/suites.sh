# suites.sh — sourced by tools/test.sh and tools/test-suites.sh: both trees' suites, run the way
# set-up's road says, and one last line for each. The caller has run kit_prologue (KIT_ROAD,
# WHY32 and, on the emulator road, KIT_GUEST set; both trees under $B built) and sets HERE
# (tools/), SRC (the clone) and B (the build root).
#   kit_suites_start [ctest args...]   on the emulator road, starts what goes first, in the
#                                      background: the guest's half and, in a whole run on four
#                                      cores or more, the x86_64 suite's long chains
#   kit_suites_finish [ctest args...]  runs the rest and waits for everything, shows each run's
#                                      output, appends one line per half to SUMMARY and sets
#                                      rc=1 when one failed
# A run keeps everything it writes in its build root: the logs (i686.guest.log, x86_64.log,
# x86_64-early.log) and the Wine prefixes of its host runs (ARCH.wineprefix,
# x86_64-early.wineprefix), whose servers it alone starts and ends. A run on another root, whose
# trees may be links to these (the command's own tests make such runs), never disturbs this one.
# The shipped images cannot drop out quietly: a missing or empty tree, a line of the smoke set
# that matches no registered i686 test, a ctest that finds no test, a failing test in the guest
# and a guest that fails on its own each fail the run, named in its last lines.
SUITES_N=${JOBS:-$(nproc)}
SUMMARY=() rc=${rc:-0}

# A tree that is missing or holds no built program would pass with nothing tested.
_kit_suites_check_trees() {
  local a
  for a in i686 x86_64; do
    if [ ! -f "$B/$a/CTestTestfile.cmake" ] || ! compgen -G "$B/$a/bin/*.exe" >/dev/null; then
      echo "=== FAILED: the $a tree $B/$a is missing or empty (no CTestTestfile.cmake or no program in bin/): its tests cannot run" >&2
      exit 1
    fi
  done
}

# _kit_host_suite ARCH [ctest args...] — one tree's suite on this host, in the foreground
_kit_host_suite() {
  local a=$1 arc=0; shift
  kit_run_bg xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/$a" --prefix "$B/$a.wineprefix" \
    -j"$SUITES_N" --timeout 300 "$@" || arc=$?
  [ $arc = 0 ] && SUMMARY+=("=== $a: passed") || { SUMMARY+=("=== $a: FAILED (exit status $arc)"); rc=1; }
}

# _kit_progress LOG WHAT — how far a run's ctest is, read from its output (WHAT before it starts)
_kit_progress() {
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

kit_suites_start() {
  _kit_suites_check_trees
  [ "$KIT_ROAD" = emulator ] || return 0
  local smoke
  if [ "${KIT_SHIPPED:-}" = all ]; then
    WHAT="the whole i686 suite" GARGS=()
  else
    WHAT="the smoke set" SMOKE=${KIT_SMOKE_LIST:-$SRC/tests/shipped_smoke.txt}
    smoke=$(grep -vE '^(#|$)' "$SMOKE" | paste -sd'|')
    [ -n "$smoke" ] || { echo "=== FAILED: the smoke set $SMOKE names no test" >&2; exit 1; }
    GARGS=(--each-line-matches "$SMOKE" -R "^($smoke)\$")
  fi
  GLOG=$B/i686.guest.log HLOG=$B/x86_64.log WLOG=$B/x86_64-early.log
  GCPU=$(source "$HERE/lib/guest.sh"; kit_guest_cpus)
  # The guest runs as many tests as it has virtual CPUs; the host's suite shares the host's cores
  # with them: each of its tests waits on Wine and its pipes more than it computes, so it keeps
  # most of its jobs, but leaves room for the guest's busiest moments.
  HOSTJ=$(( SUITES_N * 3 / 4 )); (( HOSTJ >= 1 )) || HOSTJ=1
  echo "=== i686: $WHAT, the shipped 32-bit images in the emulated guest ($(cat "$KIT_GUEST/kernel"), $GCPU virtual CPUs), from now on; its output: $GLOG$([ "$WHAT" = "the smoke set" ] && echo "; KIT_SHIPPED=all runs every test")"
  G0=$(date +%s)
  # KIT_SUITE_RUN tags this run: a guest that dies takes the suite up where it left it, and only
  # within this run (tools/guest/ctest-suite.sh); KIT_GUEST_STATE keeps its files beside its log.
  # Asking a shipped test program for its list costs the guest seconds: of a selection (the smoke
  # set) it asks only those whose x86_64 twins hold a selected test, their lists made by the
  # x86_64 suite's first seconds; one whose twin's list is not made yet is asked all the same.
  local i686 x86_64
  i686=$(cd "$B/i686" && pwd -P) x86_64=$(cd "$B/x86_64" && pwd -P)
  kit_spawn env KIT_GUEST_STATE="${GLOG%.log}" KIT_GUEST_SCRATCH="$i686" KIT_SUITE_RUN="$(date +%s)-$$" bash -c '
    source "$1/lib/proc.sh"; source "$1/lib/guest.sh"; GUEST_DIR=$2; shift 2
    kit_guest_run "$@"' _ "$HERE" "$KIT_GUEST" \
    bash "$SRC/tools/guest/ctest-suite.sh" "$i686" --lists-from "$x86_64" "${GARGS[@]}" -j"$GCPU" "$@" > "$GLOG" 2>&1
  GPID=$KIT_LAST_SPAWNED
  # The x86_64 suite's two long chains start with the guest, in a run of their own (a prefix and
  # a display of their own): the launcher's walks, each in a prefix of its own (label
  # own_prefix, a third of the suite's time), and the tests that show message boxes one at a
  # time (label foreground, three minutes and more). A run narrowed by ctest arguments is one run.
  WPID="" HARGS=()
  if [ $# = 0 ] && (( SUITES_N >= 4 )); then
    local early='^(own_prefix|foreground)$' wj=$(( SUITES_N * 5 / 8 )); (( wj >= 1 )) || wj=1
    echo "=== x86_64: the launcher's walks and the tests that show message boxes (labels own_prefix, foreground), -j$wj, from now on; their output: $WLOG"
    kit_spawn xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/x86_64" \
      --prefix "$B/x86_64-early.wineprefix" -L "$early" -j"$wj" --timeout 300 > "$WLOG" 2>&1
    WPID=$KIT_LAST_SPAWNED HARGS=(-LE "$early")
  fi
}

kit_suites_finish() {
  local a
  if [ "$KIT_ROAD" != emulator ]; then
    for a in i686 x86_64; do
      if [ $a = i686 ] && [ "$KIT_ROAD" = x86_64 ]; then
        echo "=== i686: the static image checks only; the 32-bit suite does not run: $WHY32"
      else
        echo "=== $a: every test under Wine ($([ $a = i686 ] && echo "the shipped 32-bit images" || echo "Lorvex64.dll and the 64-bit test builds"))"
      fi
      _kit_host_suite $a "$@"
    done
    return 0
  fi
  echo "=== x86_64: $([ -n "$WPID" ] && echo "the rest of the tests" || echo "every test") under Wine (Lorvex64.dll and the 64-bit test builds), -j$HOSTJ, from now on; its output: $HLOG"
  echo "=== the output of each is shown when all are done"
  kit_spawn xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B/x86_64" --prefix "$B/x86_64.wineprefix" \
    "${HARGS[@]}" -j"$HOSTJ" --timeout 300 "$@" > "$HLOG" 2>&1
  local hpid=$KIT_LAST_SPAWNED last=0 now e hrc="" grc="" wrc="" GE=0 HE=0 WE=0
  [ -n "$WPID" ] || wrc=0
  while :; do
    if [ -z "$hrc" ] && ! kill -0 "$hpid" 2>/dev/null; then hrc=0; wait "$hpid" || hrc=$?; HE=$(( $(date +%s) - G0 )); fi
    if [ -z "$wrc" ] && ! kill -0 "$WPID" 2>/dev/null; then wrc=0; wait "$WPID" || wrc=$?; WE=$(( $(date +%s) - G0 )); fi
    if [ -z "$grc" ] && ! kill -0 "$GPID" 2>/dev/null; then grc=0; wait "$GPID" || grc=$?; GE=$(( $(date +%s) - G0 )); fi
    [ -n "$hrc" ] && [ -n "$grc" ] && [ -n "$wrc" ] && break
    now=$(date +%s)
    if (( now - last >= 60 )); then
      e=$(( now - G0 ))
      echo "[$(date +%T)] $((e / 60)) min $((e % 60)) s in: i686 in the emulated guest: $([ -n "$grc" ] && echo "done" ||
        _kit_progress "$GLOG" "booting, preparing the prefix and the test lists"); x86_64: $([ -n "$hrc" ] && echo "done" ||
        _kit_progress "$HLOG" "preparing the prefix and the test lists")$([ -n "$WPID" ] && echo "; x86_64, early part: $([ -n "$wrc" ] && echo "done" ||
        _kit_progress "$WLOG" "preparing")")"
      last=$now
    fi
    sleep 2
  done
  local l
  for l in ${WPID:+"$WLOG"} "$HLOG"; do echo; echo "=== x86_64: its output ($l)"; cat "$l"; done
  echo
  echo "=== i686 in the emulated guest: its output ($GLOG)"
  cat "$GLOG"
  echo
  (( WE <= HE )) || HE=$WE
  if [ "$hrc" = 0 ] && [ "$wrc" = 0 ]; then SUMMARY+=("=== x86_64: passed, in $((HE / 60)) min $((HE % 60)) s")
  else SUMMARY+=("=== x86_64: FAILED (exit status $hrc$([ -n "$WPID" ] && echo ", $wrc in its early part"); above)"); rc=1; fi
  local took="$((GE / 60)) min $((GE % 60)) s" failed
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
  [ "$grc" = 0 ] || rc=1
}

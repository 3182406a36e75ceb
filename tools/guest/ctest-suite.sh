#!/bin/bash
# ctest-suite.sh BUILD_DIR [--each-line-matches LIST] [--lists-from TREE] [ctest args...] — runs
# in the emulated guest: a tree's suite under a virtual display of its own, as
# cmake/run-ctest-wine.sh runs it on a host. The tree is under an overlay there
# (tools/guest/prepare.sh), so what follows changes nothing on the host:
#   - every test's time limit is multiplied by KIT_SLOW, the one factor by which the guest's
#     runner says this machine is slower than a host (default 1): software emulation runs the
#     programs several times slower, and a limit is there to end a hung test, not to time a
#     healthy one. The tests' own waits read the same factor (tests/support/test_speed.h);
#   - with --lists-from TREE (the x86_64 tree), a run that selects its tests asks only the
#     programs whose twins there hold a selected test for their lists (cmake/run-ctest-wine.sh);
#   - ctest's log is copied out beside the tree (BUILD_DIR.guest-LastTest.log), where the host
#     can read it after the guest is gone.
# KIT_GUEST_STATE names another stem for the files kept on the host (STEM-LastTest.log,
# STEM-done): the test command's own runs of it keep theirs apart from its suite's.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
B=$(cd "$1" && pwd); shift
S=${KIT_SLOW:-1}
case $S in ''|*[!0-9]*|0) echo "ctest-suite.sh: KIT_SLOW=$S is not a whole number of at least 1" >&2; exit 2 ;; esac
# A Wine prefix the host left in the tree (a run of the i686 tests by hand on a host that refuses
# 32-bit code boots one whose 32-bit half never ran, and marks it ready all the same) would be
# taken as ready here: the suite starts from the proven prefix instead, mounted over the
# prefix's place with its writes on the guest's memory (an overlay: nothing to copy), or from an
# empty folder there that cmake/wine-prefix.sh fills. The host may make or remove a prefix in the
# tree while this suite runs (the test command's own checks do, beside it), and the tree's
# overlay shows such changes to its lower folder as it likes: under a mount of its own, the
# guest sees none of them. Only in the guest, and only when the tree is an overlay.
OVER=""; [ "${KIT_IN_GUEST:-}" = 1 ] && [ "$(findmnt -n -o FSTYPE -M "$B" 2>/dev/null)" = overlay ] && OVER=1
P=$(sed -n 's/^KIT_WINE_PREFIX:INTERNAL=//p' "$B/CMakeCache.txt" 2>/dev/null)
if [ -n "$P" ] && [ -n "$OVER" ]; then
  rm -f "$P.lock" 2>/dev/null
  t=${KIT_WINE_PREFIX_TEMPLATE:-}
  if [ -n "$t" ] && [ -f "$t/.kit-ready" ]; then
    mkdir -p "$P" /tmp/kit-prefix-upper /tmp/kit-prefix-work &&
      mount -t overlay kit-prefix -o "lowerdir=$t,upperdir=/tmp/kit-prefix-upper,workdir=/tmp/kit-prefix-work" "$P"
  else
    mkdir -p "$P" && mount -t tmpfs -o size=85% kit-prefix "$P"
  fi || { echo "ctest-suite.sh: the guest's own Wine prefix over the tree's ($P) was not mounted"; exit 125; }
fi
# the limits as CMake wrote them: TIMEOUT "N" (add_test), TIMEOUT;N and the discovery's [==[N]==]
# (gtest_discover_tests' include files, read when ctest starts)
find "$B" \( -name CTestTestfile.cmake -o -name '*_include.cmake' \) -print0 |
  xargs -0 -r perl -pi -e 's/(TIMEOUT ")(\d+)/$1 . $2 * '"$S"'/ge; s/(TIMEOUT;)(\d+)/$1 . $2 * '"$S"'/ge;
                          s/(TEST_DISCOVERY_TIMEOUT \[==\[)(\d+)/$1 . $2 * '"$S"'/ge'
. "$HERE/../lib/wine-env.sh"
# a test without a limit of its own gets the host's default one (tools/test.sh), scaled alike;
# a --timeout of the caller's comes later and wins
each=() twin=()
while :; do
  case ${1:-} in
    --each-line-matches) each=("$1" "$2"); shift 2 ;;
    # the programs not asked get lists without tests: only where the tree's writes are the guest's
    --lists-from) [ -z "$OVER" ] || twin=("$1" "$2"); shift 2 ;;
    *) break ;;
  esac
done
# A guest whose kernel dies of the emulator's fault is started again by the runner with the same
# job (tools/lib/guest.sh). The tests that ended in the guest before are kept beside the tree, on
# the host (KIT_CTEST_DONE, written by cmake/run-ctest-wine.sh), under the run's tag
# (KIT_SUITE_RUN, one per test command): the same run started again goes on from there, where a
# whole suite started afresh would meet the fault again as often. A test that failed before
# still fails the run.
STATE=${KIT_GUEST_STATE:-$B.guest}
export KIT_CTEST_DONE=$STATE-done
if [ -z "${KIT_SUITE_RUN:-}" ] || [ "$(cat "$KIT_CTEST_DONE.run" 2>/dev/null)" != "$KIT_SUITE_RUN" ]; then
  : > "$KIT_CTEST_DONE"; echo "${KIT_SUITE_RUN:-}" > "$KIT_CTEST_DONE.run"
fi
before=$(grep '^fail ' "$KIT_CTEST_DONE" || true)
rc=0
kit_run_xvfb bash "$HERE/../../cmake/run-ctest-wine.sh" "$B" "${each[@]}" "${twin[@]}" --timeout $((300 * S)) "$@" || rc=$?
cp "$B/Testing/Temporary/LastTest.log" "$STATE-LastTest.log" 2>/dev/null || true
if [ -n "$before" ]; then
  # in ctest's own words, which tools/test.sh reads for its last lines
  echo; echo "The following tests FAILED:"
  sed -n 's/^fail \([0-9]*\) \(.*\)$/\t\1 - \2 (in a guest that died later)/p' <<<"$before"
  [ $rc != 0 ] || rc=8
fi
exit $rc

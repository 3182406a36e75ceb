#!/bin/bash
# ctest-suite.sh BUILD_DIR [--each-line-matches LIST] [ctest args...] — runs in the emulated guest: a tree's suite under a
# virtual display of its own, as cmake/run-ctest-wine.sh runs it on a host. The tree is under an
# overlay there (tools/guest/prepare.sh), so what follows changes nothing on the host:
#   - every test's time limit is multiplied by KIT_SLOW, the one factor by which the guest's
#     runner says this machine is slower than a host (default 1): software emulation runs the
#     programs several times slower, and a limit is there to end a hung test, not to time a
#     healthy one. The tests' own waits read the same factor (tests/support/test_speed.h);
#   - ctest's log is copied out beside the tree (BUILD_DIR.guest-LastTest.log), where the host
#     can read it after the guest is gone.
set -u
HERE=$(cd "$(dirname "$0")" && pwd)
B=$(cd "$1" && pwd); shift
S=${KIT_SLOW:-1}
case $S in ''|*[!0-9]*|0) echo "ctest-suite.sh: KIT_SLOW=$S is not a whole number of at least 1" >&2; exit 2 ;; esac
# the limits as CMake wrote them: TIMEOUT "N" (add_test), TIMEOUT;N and the discovery's [==[N]==]
# (gtest_discover_tests' include files, read when ctest starts)
find "$B" \( -name CTestTestfile.cmake -o -name '*_include.cmake' \) -print0 |
  xargs -0 -r perl -pi -e 's/(TIMEOUT ")(\d+)/$1 . $2 * '"$S"'/ge; s/(TIMEOUT;)(\d+)/$1 . $2 * '"$S"'/ge;
                          s/(TEST_DISCOVERY_TIMEOUT \[==\[)(\d+)/$1 . $2 * '"$S"'/ge'
. "$HERE/../lib/wine-env.sh"
# a test without a limit of its own gets the host's default one (tools/test.sh), scaled alike;
# a --timeout of the caller's comes later and wins
each=(); if [ "${1:-}" = --each-line-matches ]; then each=("$1" "$2"); shift 2; fi
rc=0
kit_run_xvfb bash "$HERE/../../cmake/run-ctest-wine.sh" "$B" "${each[@]}" --timeout $((300 * S)) "$@" || rc=$?
cp "$B/Testing/Temporary/LastTest.log" "$B.guest-LastTest.log" 2>/dev/null || true
exit $rc

#!/bin/bash
# bench-guest.sh [ctest -R pattern] — how much slower the emulated guest runs the kit's tests:
# the same tests of the x86_64 tree (default: the pipe and wire tests) run on the host and then in
# the guest (tools/in-guest.sh, the tree under an overlay as the test command has it), each
# timed as a whole, and the ratio. Build first (tools/test.sh). Only where set-up's road is the
# emulator's. Speed is measured here, never in tests.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}/x86_64
PATTERN=${1:-'^(IpcPipes|IpcWire)\.'}
source "$HERE/lib/wine-env.sh"
J=${JOBS:-$(nproc)}
timed() { local s e; s=$(date +%s.%N); "$@" > /tmp/kit-bench-guest.out 2>&1; local rc=$?; e=$(date +%s.%N)
          tail -3 /tmp/kit-bench-guest.out | grep -E "tests passed|tests failed" >&2
          awk -v s="$s" -v e="$e" 'BEGIN { printf "%.1f", e - s }'; return $rc; }
echo "=== the x86_64 tests matching $PATTERN, -j$J: on the host, then in the guest"
host=$(timed xvfb-run -a -s "$KIT_XVFB_SCREEN" bash "$SRC/cmake/run-ctest-wine.sh" "$B" -j"$J" -R "$PATTERN")
echo "host:  $host s"
guest=$(KIT_GUEST_SCRATCH=$B timed bash "$HERE/in-guest.sh" bash "$HERE/guest/ctest-suite.sh" "$B" -j"$J" -R "$PATTERN")
echo "guest: $guest s (a boot of 10 to 15 s included)"
awk -v h="$host" -v g="$guest" 'BEGIN { printf "guest / host: %.1f\n", g / h }'

#!/bin/bash
# test-suites.sh [ctest args...] — the test command (tools/test.sh) without its own tests: set-up
# if needed, both trees built, then every test of each under Wine with an Xvfb display, ended by
# one line per half (tools/lib/suites.sh). The i686 tree holds the shipped 32-bit images: on this
# host where its kernel runs 32-bit code, in the emulated guest where it refuses it (a smoke set
# by default, every test with KIT_SHIPPED=all), and statically checked only on the x86_64 road
# (KIT_NO_32BIT=1). The x86_64 tree holds Lorvex64.dll and the 64-bit test builds.
# The command's own tests run this on build roots of their own (KIT_BUILD), whose trees may be
# links to the command's: everything a run writes stays in its root.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
source "$HERE/lib/prologue.sh"
source "$HERE/lib/suites.sh"
KIT_NEEDS_SHIPPED=1
kit_prologue
kit_suites_start "$@"
kit_suites_finish "$@"
printf '%s\n' "${SUMMARY[@]}"
exit $rc

#!/bin/bash
# host32_road_test.sh — the road the kit takes on a host that runs no 32-bit code, forced with
# KIT_NO_32BIT=1 so that a host which does run it checks the road as well:
#   - set-up's answer: RUN32=0 and one plain note why; without the switch, the answer of the
#     kernel probe itself;
#   - the test command: the i686 tree's static image checks only, with the reason in its header,
#     and the x86_64 suite, passing;
#   - the main job: a step runs the x86_64 test build and its header names the image that ran.
# Run by tools/test.sh after both trees are built (KIT_BUILD names their root); prints
# "N passed, N failed" last. Each check sets or clears the switches itself, so the test means the
# same whether the caller ran with KIT_NO_32BIT=1 or not.
# The road's runs have a build root of their own, KIT_BUILD/road-test: an i686 tree configured
# for the road (without Wine: the deliverables and their static checks) and a link to the
# x86_64 tree, which the road configures as the command does. The command's trees and Wine
# prefixes, which its suites may be using meanwhile, are left as they are.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/../.." && pwd)
MAIN=${KIT_BUILD:-$SRC/build}
R=$MAIN/road-test
mkdir -p "$R" && ln -sfn "$(cd "$MAIN/x86_64" && pwd -P)" "$R/x86_64" || { echo "cannot make the road's build root $R"; exit 2; }
export KIT_BUILD=$R
T=$(mktemp -d /tmp/kit-road.XXXXXX); trap 'rm -rf "$T"' EXIT
pass=0 fail=0
# no switch of the caller's reaches set-up unless a check sets it
clean=(env -u KIT_NO_32BIT -u KIT_REQUIRE_32BIT -u KIT_SHIPPED -u KIT_SETUP_HOST32 -u KIT_SETUP_HOST32_WHY)
check() {  # check NAME COMMAND...: the command's status is the verdict
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); echo "ok   $name"; else fail=$((fail + 1)); echo "FAIL $name"; return 1; fi
}
has() { grep -qF -- "$2" "$1" || { echo "  $1 lacks: $2"; sed 's/^/  | /' "$1" | tail -20; return 1; }; }

# set-up, forced
"${clean[@]}" KIT_NO_32BIT=1 bash "$SRC/tools/setup.sh" deps > "$T/setup.out" 2> "$T/setup.err"
check "setup: forced road answers RUN32=0" has "$T/setup.out" "RUN32=0"
check "setup: forced road hands on why" has "$T/setup.out" "WHY32=KIT_NO_32BIT=1 is set"
check "setup: forced road is the x86_64 one" has "$T/setup.out" "ROAD=x86_64"
check "setup: forced road says why, once" bash -c '
  [ "$(grep -c "^NOTE: no 32-bit program runs here (KIT_NO_32BIT=1 is set)\.$" "$1")" = 1 ]' _ "$T/setup.err"

# set-up, as the kernel answers
"${clean[@]}" bash "$SRC/tools/setup.sh" deps > "$T/host.out" 2> "$T/host.err"
probe=$(sed -n 's/^CACHE=//p' "$T/host.out")/host32-$(sha256sum "$SRC/tools/probe/host32.c" | cut -c1-16)
answer=$("$probe"); want=0; [ "$answer" = yes ] && want=1
echo "     the kernel probe says: $answer"
check "setup: RUN32 is the kernel probe's answer" has "$T/host.out" "RUN32=$want"
if [ $want = 0 ]; then
  check "setup: the kernel's refusal is named" has "$T/host.err" "this host's kernel runs no 32-bit code"
  check "setup: and handed on as WHY32" has "$T/host.out" "WHY32=this host's kernel runs no 32-bit code"
  # the shipped images take the emulator's road, with a guest made and named
  check "setup: the emulator's road" has "$T/host.out" "ROAD=emulator"
  check "setup: the guest is named and made" bash -c '
    g=$(sed -n "s/^GUEST=//p" "$1"); [ -n "$g" ] && [ -s "$g/vmlinuz" ] && [ -s "$g/initrd.gz" ]' _ "$T/host.out"
  check "setup: the note says where the shipped images run" has "$T/host.err" "The shipped 32-bit images run in an emulated guest"
  # KIT_REQUIRE_32BIT=1 accepts the emulator's road
  "${clean[@]}" KIT_REQUIRE_32BIT=1 bash "$SRC/tools/setup.sh" probe > "$T/req.out" 2> "$T/req.err"
  check "setup: KIT_REQUIRE_32BIT=1 takes the emulator's road" has "$T/req.out" "ROAD=emulator"
else
  check "setup: no note where 32-bit code runs" bash -c '! grep -q "^NOTE: no 32-bit" "$1"' _ "$T/host.err"
  check "setup: the native road" has "$T/host.out" "ROAD=native"
fi

# the test command's suites on the road (a few x86_64 tests stand for the suite), in the road's
# root: the command's trees are not configured again (a suite going on there may be reading
# their test lists), and the x86_64 run keeps to a Wine prefix in the road's root
stamps() { date -r "$MAIN/i686/CMakeCache.txt" +%s.%N; date -r "$MAIN/x86_64/CMakeCache.txt" +%s.%N
           date -r "$(find "$MAIN/x86_64" -name '*_include.cmake' -print -quit)" +%s.%N; }
before=$(stamps 2>&1)
"${clean[@]}" KIT_NO_32BIT=1 bash "$SRC/tools/test-suites.sh" -R 'pe_check|IpcPipes' > "$T/test.out" 2>&1; rc=$?
after=$(stamps 2>&1)
check "test command: the command's trees are left as they are configured" test "$after" = "$before" ||
  echo "  before: ${before//$'\n'/ }; after: ${after//$'\n'/ }"
check "test command: the road's i686 tree is its own, without Wine" bash -c '
  [ ! -L "$1/i686" ] && grep -qx "KIT_WINE_LOADER:INTERNAL=" "$1/i686/CMakeCache.txt"' _ "$R"
check "test command: the x86_64 tests ran in the road's own Wine prefix" \
  has "$T/test.out" "run-ctest-wine.sh: the tests' Wine prefix: $R/x86_64.wineprefix"
check "test command: passes on the road" test $rc = 0
check "test command: the i686 tree's static checks, and why" \
  has "$T/test.out" "=== i686: the static image checks only; the 32-bit suite does not run: KIT_NO_32BIT=1 is set"
check "test command: the x86_64 suite runs" has "$T/test.out" "=== x86_64: every test under Wine"
check "test command: the i686 static checks ran" bash -c '
  sed -n "/^=== i686/,/^=== x86_64/p" "$1" | grep -qE "tests passed, 0 tests failed out of [1-9]"' _ "$T/test.out"

# the main job on the road: the pipe step and the client library's step run the 64-bit builds,
# and their headers name what ran
"${clean[@]}" KIT_NO_32BIT=1 KIT_STEPS="10 30" bash "$SRC/tools/run.sh" > "$T/run.out" 2>&1; rc=$?
check "main job: passes on the road" test $rc = 0
check "main job: says every step runs the x86_64 test build" has "$T/run.out" "every step runs the x86_64 test build"
check "main job: the step's header names the road and the program" \
  has "$T/run.out" "=== pipe session: library end <-> player process (the 64-bit ipc_demo.exe) [x86_64 road: no 32-bit program runs here]"
check "main job: the header names the library that ran" \
  has "$T/run.out" "=== player client: the 64-bit test game plays through the shipped Lorvex64.dll (in place of Lorvex.dll)"
check "main job: no header names a shipped 32-bit image" bash -c '! grep -E "^=== .*(32-bit test game|shipped (Lorvex|Quellam|LorvexApp|qz|Qz)[A-Za-z]*\.(dll|exe)( |$))" "$1"' _ "$T/run.out"

echo "$pass passed, $fail failed"
[ $fail = 0 ]

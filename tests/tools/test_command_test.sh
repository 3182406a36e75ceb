#!/bin/bash
# test_command_test.sh — the test command (tools/test.sh) cannot end green with the shipped
# images quietly left out. Its suites (tools/test-suites.sh, which is the command less these
# tests) and its suite runner (cmake/run-ctest-wine.sh) are checked:
#   - KIT_SHIPPED takes only the values the README names, in both commands, and says which;
#   - a suite that finds no test fails (an empty tree);
#   - where the kernel refuses 32-bit code, a guest that cannot be made (its kernel's download
#     failed) fails the test command, naming why, before it builds anything; and
#     KIT_REQUIRE_32BIT=1 makes the main job fail alike;
#   - on the emulator road: a line of the smoke set that matches no registered i686 test fails
#     the test command and is named; a test that fails in the guest fails it and is named,
#     while the host's half passes.
# The guest's checks share one run of the suites on a short smoke set (a static check, one
# end-to-end test, a line of no test), so they cost one guest's start-up and little more; that
# run has a build root of its own whose trees are links to the command's, and keeps its logs
# and its Wine prefix there. Run by tools/test.sh after both trees are built (KIT_BUILD names
# their root); prints "N passed, N failed" last.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/../.." && pwd)
source "$SRC/tools/lib/proc.sh"
export KIT_BUILD=${KIT_BUILD:-$SRC/build}
T=$(mktemp -d /var/tmp/kit-test-command.XXXXXX) || { echo "mktemp failed"; exit 1; }
trap 'rm -rf "$T"' EXIT
pass=0 fail=0
check() {  # check NAME COMMAND...: the command's status is the verdict
  local name=$1; shift
  if "$@"; then pass=$((pass + 1)); echo "ok   $name"; else fail=$((fail + 1)); echo "FAIL $name"; return 1; fi
}
has() { grep -qF -- "$2" "$1" || { echo "  $1 lacks: $2"; sed 's/^/  | /' "$1" | tail -25; return 1; }; }
# the caller's switches never reach the commands run here unless a check sets them
clean=(env -u KIT_NO_32BIT -u KIT_REQUIRE_32BIT -u KIT_SHIPPED -u KIT_SMOKE_LIST -u KIT_SETUP_HOST32
       -u KIT_SETUP_HOST32_WHY -u KIT_SETUP_ROAD -u KIT_SETUP_WHY32)

# KIT_SHIPPED: an unknown value is refused by both commands, before any set-up (the test command's
# prologue is its suites')
for cmd in test-suites run; do
  rc=0; "${clean[@]}" KIT_SHIPPED=everything bash "$SRC/tools/$cmd.sh" > "$T/shipped.$cmd" 2>&1 || rc=$?
  check "KIT_SHIPPED=everything: tools/$cmd.sh refuses it" test $rc = 2
  check "KIT_SHIPPED=everything: tools/$cmd.sh names the values it takes" \
    has "$T/shipped.$cmd" 'KIT_SHIPPED=everything is not a value it takes: "emulator"'
done

# A tree without tests: the suite runner fails rather than pass with nothing run
mkdir -p "$T/empty"
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/empty" > "$T/empty.out" 2>&1 || rc=$?
check "empty tree: the suite fails" test $rc != 0
check "empty tree: ctest says it found no test" has "$T/empty.out" "No tests were found"

# The smoke set's check, on a tree of two tests: a line that matches none is named and fails the
# run, after the tests that match have run; a list whose every line matches passes
mkdir -p "$T/two"
printf 'add_test(pe_check.Lorvex.dll "true")\nadd_test(other "true")\n' > "$T/two/CTestTestfile.cmake"
printf '# comment\npe_check\\..*\nNoSuchSuite\\.NeverRegistered\n' > "$T/two/missing.txt"
printf 'pe_check\\..*\nother\n' > "$T/two/all.txt"
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/two" --each-line-matches "$T/two/missing.txt" -R '^pe_check\.' \
  > "$T/two.out" 2>&1 || rc=$?
check "smoke line without a test: the suite fails" test $rc != 0
check "smoke line without a test: the line is named" \
  has "$T/two.out" "NO TEST MATCHES the line \"NoSuchSuite\.NeverRegistered\" of $T/two/missing.txt"
check "smoke line without a test: the matching tests still ran" has "$T/two.out" "100% tests passed, 0 tests failed out of 1"
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/two" --each-line-matches "$T/two/all.txt" > "$T/two-all.out" 2>&1 || rc=$?
check "smoke set whose every line matches: passes" test $rc = 0

# The suite runner's prefix of a run's own (--prefix: the test command keeps its runs' prefixes in
# its build root, so that runs of one tree from other roots leave each other's servers alone):
# every Wine call, the server's included, and every test, is in that prefix, and the tree's is
# never made. A stand-in Wine records each call.
mkdir -p "$T/own/wine" "$T/own/tree"
printf '#!/bin/sh\necho "$(basename "$0") $1 $WINEPREFIX" >> %s/calls\n[ "$1" != wineboot ] || mkdir -p "$WINEPREFIX"\n' "$T/own" > "$T/own/wine/wine"
cp "$T/own/wine/wine" "$T/own/wine/wineserver"; chmod +x "$T/own/wine/wine" "$T/own/wine/wineserver"
printf 'KIT_WINE_LOADER:INTERNAL=%s\nKIT_WINE_PREFIX:INTERNAL=%s\n' "$T/own/wine/wine" "$T/own/tree/pfx" > "$T/own/tree/CMakeCache.txt"
printf 'add_test(records sh -c "echo test \\$WINEPREFIX >> %s/calls")\n' "$T/own" > "$T/own/tree/CTestTestfile.cmake"
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/own/tree" --prefix "$T/own/run.pfx" > "$T/own.out" 2>&1 || rc=$?
check "own prefix: the suite passes" test $rc = 0
check "own prefix: the server, Wine and the test all ran in the run's prefix" bash -c '
  grep -q "^wineserver -k $2$" "$1" && grep -q "^wine wineboot $2$" "$1" && grep -qx "test $2" "$1" &&
  ! grep -v " $2$" "$1" && [ ! -e "$3" ]' _ "$T/own/calls" "$T/own/run.pfx" "$T/own/tree/pfx" ||
  sed 's/^/  | /' "$T/own/calls"

# A selective run with --lists-from (the guest's smoke set) asks a program for its list only when
# its twin in the other tree may hold a selected test. Two trees of one small project, as CMake's
# GoogleTest module makes them, with programs that record each time they are asked: "wanted"
# holds the selected test, "other" does not, "fresh" has a twin whose list is not made yet and
# "partial" one whose list is half written. The stand-in Wine above serves both trees.
mkdir -p "$T/lists/src"
cat > "$T/lists/src/CMakeLists.txt" <<'PROJ'
cmake_minimum_required(VERSION 3.25)
project(lists C)
include(GoogleTest)
enable_testing()
foreach(p wanted other fresh partial)
  add_executable(${p} prog.c)
  target_compile_definitions(${p} PRIVATE NAME="${p}" LOG="${LOG}")
  gtest_discover_tests(${p} DISCOVERY_MODE PRE_TEST)
endforeach()
PROJ
cat > "$T/lists/src/prog.c" <<'PROG'
#include <stdio.h>
#include <string.h>
int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--gtest_list_tests") == 0) {
    FILE* log = fopen(LOG, "a");
    fprintf(log, "asked %s\n", NAME);
    fclose(log);
    printf(strcmp(NAME, "wanted") == 0 ? "Wanted.\n  One\n  Two\n" : "Suite_%s.\n  Case\n", NAME);
  }
  return 0;
}
PROG
lists_ok=1
for tree in twin tree; do
  cmake -S "$T/lists/src" -B "$T/lists/$tree" -G Ninja -DLOG="$T/lists/$tree.asked" \
    -DKIT_WINE_LOADER:INTERNAL="$T/own/wine/wine" -DKIT_WINE_PREFIX:INTERNAL="$T/lists/$tree.pfx" > "$T/lists/$tree.cmake.out" 2>&1 &&
    cmake --build "$T/lists/$tree" >> "$T/lists/$tree.cmake.out" 2>&1 || { lists_ok=0; sed 's/^/  | /' "$T/lists/$tree.cmake.out" | tail -20; }
done
check "selective lists: the two trees of the small project are built" test $lists_ok = 1
# the twin's lists, as the x86_64 suite's first seconds leave them: fresh's not made yet,
# partial's cut before its last line
(cd "$T/lists/twin" && ctest -N > /dev/null 2>&1)
rm -f "$T/lists/twin/fresh[1]_tests.cmake"
sed -i '/^set(/d' "$T/lists/twin/partial[1]_tests.cmake"
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/lists/tree" --lists-from "$T/lists/twin" -R '^Wanted\.One$' \
  > "$T/lists/run.out" 2>&1 || rc=$?
check "selective lists: the selected test ran and passed" has "$T/lists/run.out" "100% tests passed, 0 tests failed out of 1"
check "selective lists: the program that holds it, and those whose twins' lists are not whole, were asked; the other not" \
  bash -c '[ "$(sort "$1" | paste -sd " ")" = "asked fresh asked partial asked wanted" ] ||
    { echo "  asked: $(paste -sd " " "$1")"; exit 1; }' _ "$T/lists/tree.asked"
check "selective lists: the run says how many were asked" \
  has "$T/lists/run.out" "3 test programs asked for their lists; 1 not, whose twins in $T/lists/twin hold no test this run selects"
# without a selection every program is asked, and every test runs
rm -rf "$T/lists/tree/"*_tests.cmake "$T/lists/tree.asked"
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/lists/tree" --lists-from "$T/lists/twin" > "$T/lists/all.out" 2>&1 || rc=$?
check "selective lists: a run that selects nothing asks every program and runs every test" bash -c '
  [ $2 = 0 ] && [ "$(sort -u "$1" | wc -l)" = 4 ] && grep -q "out of 5$" "$3"' _ "$T/lists/tree.asked" $rc "$T/lists/all.out"
# cmake/gtest-list.cmake reads CMake's own, undocumented include files and lists: this machine's
# CMake must write them in the form it reads, or every guest's run asks every program (slowly)
check "CMake's GoogleTest files: in the form cmake/gtest-list.cmake reads" bash -c '
  ! grep -h "not in the form" "$@"' _ "$T/lists/run.out" "$T/lists/all.out"
# a form it does not read (here the brackets of another CMake) is named, and ctest still runs
# every test
rm -rf "$T/lists/tree/"*_tests.cmake "$T/lists/tree.asked"
sed -i 's/\[==\[/[===[/g; s/\]==\]/]===]/g' "$T/lists/tree/"*_include.cmake
rc=0; bash "$SRC/cmake/run-ctest-wine.sh" "$T/lists/tree" > "$T/lists/changed.out" 2>&1 || rc=$?
check "CMake's GoogleTest files in another form: the run names them" \
  has "$T/lists/changed.out" "4 test programs' list files are not in the form cmake/gtest-list.cmake reads"
check "CMake's GoogleTest files in another form: every test runs all the same" bash -c '
  [ $1 = 0 ] && grep -q "out of 5$" "$2"' _ $rc "$T/lists/changed.out"
# the guest's suite runner passes --lists-from on only where the tree's writes are thrown away:
# on the host, lists written empty would leave the next runs of the tree without those tests
rm -rf "$T/lists/tree/"*_tests.cmake "$T/lists/tree.asked"
rc=0; env -u KIT_IN_GUEST KIT_GUEST_STATE="$T/lists/state" bash "$SRC/tools/guest/ctest-suite.sh" "$T/lists/tree" \
  --lists-from "$T/lists/twin" -R '^Wanted\.One$' > "$T/lists/host.out" 2>&1 || rc=$?
check "selective lists: outside the guest every program is asked" bash -c '
  [ $2 = 0 ] && [ "$(sort -u "$1" | wc -l)" = 4 ] || { sed "s/^/  | /" "$3" | tail -8; exit 1; }' _ "$T/lists/tree.asked" $rc "$T/lists/host.out"

# A suite started again after its guest died runs the tests that had not ended, found by name:
# the new guest's tree may number them otherwise (it may ask other programs for their lists).
mkdir -p "$T/resume"
printf 'add_test(zero sh -c "echo zero >> ../ran")\nadd_test(first sh -c "echo first >> ../ran")\nadd_test(last sh -c "echo last >> ../ran")\n' \
  > "$T/resume/CTestTestfile.cmake"
printf 'pass 1 first\n' > "$T/resume.done"
rc=0; KIT_CTEST_DONE=$T/resume.done bash "$SRC/cmake/run-ctest-wine.sh" "$T/resume" > "$T/resume.out" 2>&1 || rc=$?
check "started again: the test that ended before (then number 1) is not run again; the others are" bash -c '
  [ $2 = 0 ] && [ "$(sort "$1" | paste -sd " ")" = "last zero" ] ||
    { echo "  ran: $(paste -sd " " "$1" 2>/dev/null)"; sed "s/^/  | /" "$3" | tail -8; exit 1; }' _ "$T/ran" $rc "$T/resume.out"

answer=$("${clean[@]}" bash "$SRC/tools/setup.sh" probe 2>/dev/null)
if [ "$(kit_answer "$answer" HOST32)" = 0 ]; then
  # The guest's kernel cannot be downloaded (an archive out of reach): apt-get fails its
  # downloads, in a cache of its own so the real guest stays.
  mkdir -p "$T/bin"
  printf '#!/bin/sh\nfor a; do [ "$a" = download ] && { echo "E: Failed to fetch (the archive is out of reach)" >&2; exit 100; }; done\nexec /usr/bin/apt-get "$@"\n' > "$T/bin/apt-get"
  chmod +x "$T/bin/apt-get"
  nokernel=("${clean[@]}" PATH="$T/bin:$PATH" KIT_DEPS_CACHE="$T/cache" KIT_BUILD="$T/build")
  rc=0; "${nokernel[@]}" bash "$SRC/tools/test-suites.sh" > "$T/nokernel.out" 2>&1 || rc=$?
  check "no guest: the test command fails" test $rc = 1
  check "no guest: it says the shipped images cannot run, and why" \
    has "$T/nokernel.out" "FAILED: the shipped 32-bit images cannot run here: this host's kernel runs no 32-bit code"
  check "no guest: the failed download is named" has "$T/nokernel.out" "downloading the guest kernel"
  check "no guest: it stops before building anything" test ! -e "$T/build/i686"
  rc=0; "${nokernel[@]}" KIT_REQUIRE_32BIT=1 bash "$SRC/tools/run.sh" > "$T/nokernel-run.out" 2>&1 || rc=$?
  check "no guest: KIT_REQUIRE_32BIT=1 fails the main job" test $rc = 1
  check "no guest: the main job says why" has "$T/nokernel-run.out" "KIT_REQUIRE_32BIT=1 is set, but the shipped 32-bit programs cannot run here"
else
  echo "     (this host runs 32-bit code: no guest is needed, the checks of a guest that cannot be made do not apply)"
fi

if [ "${KIT_ROAD:-}" = emulator ]; then
  # The i686 tree holds the Wine prefix a run of the i686 tests by hand leaves on this host: booted
  # here, where its 32-bit half cannot run, and marked ready all the same. The guest's suites must
  # not take it. Made only where the tree has none, and removed afterwards.
  P=$(sed -n 's/^KIT_WINE_PREFIX:INTERNAL=//p' "$KIT_BUILD/i686/CMakeCache.txt")
  if [ -n "$P" ] && [ ! -e "$P" ]; then
    trap 'rm -rf "$T" "$P" "$P.lock"' EXIT
    WINEPREFIX=$P bash "$SRC/cmake/wine-prefix.sh" "$KIT_WINE/bin/wine" > /dev/null 2>&1
    WINEPREFIX=$P "$KIT_WINE/bin/wineserver" -k 2>/dev/null
    [ -f "$P/.kit-ready" ] || echo "     (no prefix was made in $P on this host)"
  fi
  # One run of the test command shows both ways the guest's half fails, each named in the last
  # lines (a guest's start-up is most of what a run costs): a line of the smoke set that matches
  # no registered i686 test, beside lines that do, and a test that fails in the guest, for the
  # shipped Lorvex.dll is kept from loading there (the host's twin loads Lorvex64.dll and passes).
  # The line without a test must not keep the matching tests from running: the static check passes.
  printf '# a smoke set with a line of a test that does not exist, and a test that fails\npe_check\\.lorvex\nNoSuchSuite\\.NeverRegistered\nLorvexEndToEnd\\.FramesArriveWithTheirSizeAndBytes\n' \
    > "$T/smoke.txt"
  # a build root of the run's own, its trees links to the command's
  mkdir -p "$T/build"
  for a in i686 x86_64; do ln -s "$(cd "$KIT_BUILD/$a" && pwd -P)" "$T/build/$a"; done
  rc=0; "${clean[@]}" KIT_BUILD="$T/build" KIT_SMOKE_LIST="$T/smoke.txt" WINEDLLOVERRIDES="mscoree,mshtml=;lorvex=d" \
    bash "$SRC/tools/test-suites.sh" -R '^(pe_check\.lorvex|LorvexEndToEnd\.FramesArriveWithTheirSizeAndBytes)$' \
    > "$T/smoke.out" 2>&1 || rc=$?
  check "guest's half fails: the test command fails" test $rc = 1
  check "smoke line without a test: named in the last lines" bash -c '
    tail -3 "$1" | grep -qF "=== i686 in the emulated guest: FAILED: the line \"NoSuchSuite\\.NeverRegistered\" of $2" ||
    { echo "  the last lines were:"; tail -12 "$1" | sed "s/^/  | /"; exit 1; }' _ "$T/smoke.out" "$T/smoke.txt"
  check "smoke line without a test: the lines that match are not named; their tests ran in the guest and the static check passed" bash -c '
    ! grep -qF "NO TEST MATCHES the line \"pe_check" "$1" &&
    sed -n "/^=== i686 in the emulated guest: its output/,\$p" "$1" |
      grep -qE "Test +#[0-9]+: pe_check\.lorvex \.+ +Passed"' _ "$T/smoke.out"
  check "failing test in the guest: the host's half passed" has "$T/smoke.out" "=== x86_64: passed"
  check "a run on a root of its own: its x86_64 tests ran in its own Wine prefix, not one the command's suites use" \
    has "$T/smoke.out" "run-ctest-wine.sh: the tests' Wine prefix: $T/build/x86_64.wineprefix"
  check "a run on a root of its own: its guest's log is in its root" test -s "$T/build/i686.guest.log"
  check "failing test in the guest: named in the last lines" bash -c '
    tail -3 "$1" | grep -qE "^=== i686 in the emulated guest: FAILED: the smoke set had failures .*LorvexEndToEnd\.FramesArriveWithTheirSizeAndBytes"' _ "$T/smoke.out"
else
  echo "     (not the emulator road: the guest's checks do not apply)"
fi

echo "$pass passed, $fail failed"
[ $fail = 0 ]

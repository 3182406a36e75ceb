#!/bin/bash
# guest_test.sh — the emulated guest's runner (tools/lib/guest.sh, tools/in-guest.sh) on a host
# that has one: a job really runs in the guest; its exit status (124 included), output (a last
# line without a newline included), words and folder pass through unchanged, from one guest; it
# sees the host's files but only the folders of the host's /tmp it needs, and a tree under an
# overlay keeps its writes; the guest's Wine keeps its server's sockets off the shared root; a
# guest whose kernel dies runs the job again; a guest that fails on its own is a failure named
# as the guest's, never a pass; and an interrupt (Ctrl-C, or TERM to the runner) ends the guest
# within seconds, leaving no emulator and no job folder. The jobs run side by side (a guest's
# boot is mostly waiting). Prints "N passed, N failed" last. Run by tools/test.sh on the
# emulator's road.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/../.." && pwd)
source "$SRC/tools/lib/proc.sh"
source "$SRC/tools/lib/guest.sh"
[ -n "${KIT_GUEST:-}" ] || { echo "KIT_GUEST (the GUEST= of set-up) is not set"; exit 2; }
[ -n "${KIT_WINE:-}" ] && [ -x "$KIT_WINE/bin/wine" ] || { echo "KIT_WINE (the WINE= of set-up) names no Wine"; exit 2; }
[ -n "${KIT_GUEST_PREFIX_TAR:-}" ] && [ -f "$KIT_GUEST_PREFIX_TAR" ] || { echo "KIT_GUEST_PREFIX_TAR (the GUEST_PREFIX= of set-up) names no prefix"; exit 2; }
# Only the job that starts a suite from the proven prefix is handed it: every guest would unpack
# it first (a few hundred MB, under emulation), for nothing in the other jobs.
PREFIX_TAR=$KIT_GUEST_PREFIX_TAR; export -n KIT_GUEST_PREFIX_TAR
T=$(mktemp -d /var/tmp/kit-guest-test.XXXXXX) || { echo "mktemp failed"; exit 2; }
H=$(mktemp -d /tmp/kit-guest-host.XXXXXX) || { echo "mktemp failed"; rm -rf "$T"; exit 2; }
O=$(mktemp -d /tmp/kit-guest-other.XXXXXX) || { echo "mktemp failed"; rm -rf "$T" "$H"; exit 2; }
WS=""
cleanup() {
  [ -z "$WS" ] || WINEPREFIX=$T/pfx "$KIT_WINE/bin/wineserver" -k 2>/dev/null
  rm -rf "$T" "$H" "$O" ${WS:+"$WS"}
}
trap cleanup EXIT
pass=0 fail=0
check() { local name=$1; shift
  if "$@"; then pass=$((pass + 1)); echo "ok   $name"; else fail=$((fail + 1)); echo "FAIL $name"; return 1; fi; }
GUEST_DIR=$KIT_GUEST
# The kernel probe set-up asks (tools/probe/host32.c): this host's kernel refuses 32-bit code, the
# guest's runs it. Asked inside a job, it tells that the job really ran in the guest.
gcc -O1 -o "$T/host32" "$SRC/tools/probe/host32.c" || { echo "the kernel probe did not build"; exit 2; }
# job NAME COMMAND... — runs a guest job in the background: NAME.out, NAME.rc in $T
job() { local name=$1; shift
  ( rc=0; "$@" > "$T/$name.out" 2>&1 || rc=$?; echo $rc > "$T/$name.rc" ) & }
rc_of() { cat "$T/$1.rc" 2>/dev/null; }

# 1. A job: words with spaces and quotes arrive whole; the folder is the caller's; the exit status,
# the output (its last line without a newline) and a file written on the shared root come back;
# the kernel probe says 32-bit code runs there; the guest's start has left a perf event holding
# perf_sched_events on, so the kernel does not patch that key during the job (tools/guest/settle.py).
mkdir -p "$T/here dir"; echo "from the host" > "$T/here dir/in.txt"
case_main() {
  cd "$T/here dir" && kit_guest_run bash -c 'cat in.txt; echo "[$1]"; uname -m > out.txt
    cat <(echo "sub stituted"); printf "a\tb c\n"; echo "slow: $KIT_SLOW"
    echo "perf key: $(python3 "$3/tools/guest/settle.py" --count 2>&1)"
    echo "cpus: $(nproc)"; echo "probe: $("$2")"; printf "last line"; exit 7' \
    _ "two words 'q'" "$T/host32" "$SRC"
}
job main case_main

# 2. A job that exits 124 (as `timeout` makes a command exit) gets 124, from one guest.
job s124 kit_guest_run bash -c 'echo run >> "$1"; exit 124' _ "$T/runs-124"

# 3. A job that lives in the host's /tmp (a clone there, say), in a folder with a space, finds its
# folder and the host's files; the tree it is given as scratch (a path with a space) is under an
# overlay, so its writes stay in the guest; another folder of the host's /tmp is not bound in.
mkdir -p "$H/a clone/tree"; echo "in the host's tmp" > "$H/a clone/f"; echo orig > "$H/a clone/tree/t"
echo secret > "$O/secret"
case_tmp() {
  cd "$H/a clone" && KIT_GUEST_SCRATCH="$H/a clone/tree" KIT_OTHER="$O" kit_guest_run bash -c '
    cat f; echo back > g; echo changed > tree/t; echo new > tree/n; cat tree/t
    if [ -e "$KIT_OTHER/secret" ]; then echo "other: seen"; else echo "other: not seen"; fi'
}
job tmp case_tmp

# 4. A job the guest cannot find (its start script names it)
mkdir -p "$T/jobdir"
job nojob kit_guest_job "$T/jobdir" /nonexistent/job.sh

# 5. A guest whose kernel dies during the job (as an emulator fault can make it) runs the job once
# more in a new guest, and says so; the marker on the shared root makes only the first one die.
# The sysrq trigger acts on the machine it runs on: it is pulled only where the kernel probe
# says 32-bit code runs and the kernel was booted for a guest job.
job panic kit_guest_run bash -c '
  if [ "$("$2")" != yes ] || ! grep -q " kitdir=" /proc/cmdline; then echo "not in the guest: no sysrq"; exit 99; fi
  if [ ! -f "$1" ]; then : > "$1"; sync; echo c > /proc/sysrq-trigger; sleep 30; fi
  echo "the second guest ran it"; exit 3' _ "$T/panicked-once" "$T/host32"

# 5b. A suite whose guest dies goes on in the next guest from the tests that had not ended: a
# test that passed is not run again, one that failed still fails the run, and the rest run. The
# tree is a hand-made one of four tests (ctest-suite.sh as tools/test.sh runs it, one run tag).
mkdir -p "$T/suite/tree"
# the sysrq trigger is pulled only inside the guest, as in 5
cat > "$T/suite/die-once.sh" <<'DIE'
[ -f ../died ] && exit 0
if [ "$("$1")" != yes ] || ! grep -q " kitdir=" /proc/cmdline; then echo "not in the guest"; exit 99; fi
: > ../died; sync; echo c > /proc/sysrq-trigger; sleep 30
DIE
cat > "$T/suite/tree/CTestTestfile.cmake" <<SUITE
add_test(first sh -c "echo ran >> ../first.runs")
add_test(fails false)
add_test(dies sh ../die-once.sh $T/host32)
add_test(last sh -c "echo ran >> ../last.runs")
SUITE
case_resume() { KIT_SUITE_RUN="guest-test-$$" kit_guest_run bash "$SRC/tools/guest/ctest-suite.sh" "$T/suite/tree" -j1; }
job resume case_resume

# 5c. A suite in a tree whose Wine prefix the host makes while the suite runs (the test command's
# own checks make one there beside its smoke set) starts from a prefix of the guest's own (the
# proven one) and never sees the host's: the one test waits until the host has made a prefix
# marked ready, and fails if it sees a file of it. The tree names the prefix as a configured tree
# does.
mkdir -p "$T/ptree" "$T/psig"
printf 'KIT_WINE_PREFIX:INTERNAL=%s\n' "$T/ptree/pfx" > "$T/ptree/CMakeCache.txt"
cat > "$T/psig/unseen.sh" <<'UNSEEN'
: > "$1/started"
for _ in $(seq 240); do [ -f "$1/made" ] && break; sleep 0.5; done
[ -f "$1/made" ] && ls -A "$2" > "$1/seen" && [ ! -e "$2/host-made" ]
UNSEEN
echo "add_test(host_prefix_unseen sh $T/psig/unseen.sh $T/psig $T/ptree/pfx)" > "$T/ptree/CTestTestfile.cmake"
case_prefix() {
  ( for _ in $(seq 1200); do [ -f "$T/psig/started" ] && break; sleep 0.5; done
    mkdir -p "$T/ptree/pfx" && : > "$T/ptree/pfx/.kit-ready" && : > "$T/ptree/pfx/host-made" && : > "$T/psig/made" ) &
  export KIT_GUEST_PREFIX_TAR=$PREFIX_TAR
  KIT_GUEST_SCRATCH="$T/ptree" KIT_SUITE_RUN="guest-test-prefix-$$" kit_guest_run bash "$SRC/tools/guest/ctest-suite.sh" "$T/ptree" -j1
  local r=$?; wait; return $r
}
job prefix case_prefix

# 6. The guest's Wine keeps its server's sockets on the guest's memory. The host's /tmp first gets
# Wine server folders, made by the host's own wineserver for a prefix (Debian's Wine names the
# folder, /tmp/wine-XXXXXX, in the prefix), and the job is handed that folder as one it needs:
# the worst case, a job whose prefix names a folder that is on the shared root.
mkdir -p "$T/pfx" && tar -C "$T/pfx" -xf "$PREFIX_TAR" && rm -f "$T/pfx/wineserver" &&
  i686-w64-mingw32-gcc -O1 -o "$T/proof32.exe" "$SRC/tools/probe/wine-proof.c" ||
  { echo "the Wine job's prefix or program was not made"; exit 2; }
WINEPREFIX=$T/pfx "$KIT_WINE/bin/wineserver" -p 30
WS=/tmp/$(cat "$T/pfx/wineserver" 2>/dev/null)
check "wine: the host's wineserver made its folder in the host's /tmp" \
  bash -c '[ "$1" != /tmp/ ] && ls -d "$1"/server-* > /dev/null' _ "$WS"
case_wine() {
  KIT_GUEST_SCRATCH="$T/pfx" KIT_GUEST_BIND=$WS kit_guest_run bash -c '
    export WINEPREFIX="$1" WINEDEBUG=-all; "$2/bin/wine" "$3" | tr -d "\r"; r=${PIPESTATUS[0]}
    "$2/bin/wineserver" -k; exit $r' _ "$T/pfx" "$KIT_WINE" "$T/proof32.exe"
}
job wine case_wine

# 7. An interrupt ends the guest: Ctrl-C (an INT to the runner's whole process group, as a
# terminal sends it) and a TERM to the runner alone, each during a job that would run 15 minutes.
# The runner, its emulator and the job's folder are gone within seconds.
interrupt() { local name=$1 how=$2 sid qemu jd i
  # a command started in the background ignores INT; a terminal's foreground one does not
  setsid bash -c 'echo $$ > "$1"; shift; exec "$@"' _ "$T/$name.sid" \
    env --default-signal=INT bash "$SRC/tools/in-guest.sh" bash -c 'echo started; exec sleep 900' > "$T/$name.out" 2>&1 &
  for i in $(seq 600); do grep -q started "$T/$name.out" && break; sleep 0.5; done
  sid=$(cat "$T/$name.sid")
  qemu=$(ps -e -o sid=,pid=,comm= | awk -v s="$sid" '$1 == s && $3 ~ /^qemu/ {print $2}')
  jd=$(tr '\0' '\n' < "/proc/$qemu/cmdline" 2>/dev/null | sed -n 's/.* kitdir=\([^ ]*\) .*/\1/p')
  echo "qemu=$qemu jobdir=$jd" > "$T/$name.seen"
  case $how in INT) kill -INT -- "-$sid" ;; TERM) kill -TERM "$sid" ;; esac
  for i in $(seq 60); do
    # the folder counts too: "within seconds" holds for all three, not just for the processes
    [ -z "$(ps -e -o sid= | awk -v s="$sid" '$1 == s')" ] && ! kill -0 "$qemu" 2>/dev/null &&
      [ ! -e "$jd" ] && break
    sleep 0.5
  done
  echo "$((i / 2))" > "$T/$name.secs"
  # what was left, for the check's line when it fails
  { ps -e -o sid=,pid=,stat=,etimes=,args= | awk -v s="$sid" '$1 == s' | cut -c1-160
    [ -e "$jd" ] && echo "job folder still there: $(ls -A "$jd" | tr '\n' ' ')"; } > "$T/$name.left" 2>&1
  { [ -n "$qemu" ] && [ -n "$jd" ] && grep -q '^started$' "$T/$name.out" &&
    [ -z "$(ps -e -o sid= | awk -v s="$sid" '$1 == s')" ] && ! kill -0 "$qemu" 2>/dev/null &&
    [ ! -e "$jd" ]; echo $? > "$T/$name.rc"; }
}
interrupt int INT &
interrupt term TERM &
wait

# 0. The guest's making takes only a busybox that needs no dynamic loader: its initramfs holds
# no library, and a dynamically linked busybox would end the guest's init at its first command.
check "making: the installed busybox passes as static" kit_static_elf /bin/busybox
not() { ! "$@"; }
check "making: a dynamically linked program (bash) does not" not kit_static_elf /bin/bash ||
  LC_ALL=C readelf -lW /bin/bash | grep -E '^ *(LOAD|INTERP) ' | sed 's/^/  | /'
check "making: a script does not" not kit_static_elf "$0"
check "making: no file does not" not kit_static_elf /nonexistent

check "job: its exit status comes back" test "$(rc_of main)" = 7
check "job: ran inside the guest (the kernel probe says 32-bit code runs; here it does not)" \
  bash -c 'grep -qx "probe: yes" "$1" && [ "$("$2")" != yes ]' _ "$T/main.out" "$T/host32"
check "job: the runner tells it how slow the guest is (KIT_SLOW)" grep -qxE "slow: ([2-9]|[1-9][0-9]+)" "$T/main.out"
# as many as the caller asked for (tools/test.sh runs these tests with KIT_GUEST_CPUS=2), else one per core
check "job: the guest has the virtual CPUs asked for (${KIT_GUEST_CPUS:-one per core})" grep -qx "cpus: ${KIT_GUEST_CPUS:-$(nproc)}" "$T/main.out"
check "job: runs in the caller's folder and reads the host's files" grep -qx "from the host" "$T/main.out"
check "job: its words arrive whole" grep -qxF "[two words 'q']" "$T/main.out"
check "job: what it writes reaches the host" grep -qx x86_64 "$T/here dir/out.txt"
check "job: a process substitution works, as on a host" grep -qx "sub stituted" "$T/main.out"
check "job: tabs and spaces arrive as written" grep -qxP "a\tb c" "$T/main.out"
check "job: its last line, without a newline, arrives as written" \
  bash -c 'tail -c 20 "$1" | cmp -s - <(printf "probe: yes\nlast line")' _ "$T/main.out"
check "job: the guest keeps the kernel from patching perf_sched_events on and off (a perf event holds it on)" \
  grep -qxE "perf key: [1-9][0-9]*" "$T/main.out"
check "job: the guest's own lines are not shown" bash -c '! grep -q "KIT-GUEST\|SeaBIOS\|reboot: Power down" "$1"' _ "$T/main.out"

check "status 124: comes back as the job's" test "$(rc_of s124)" = 124
# (a guest whose kernel dies while booting, of the emulator's fault, rightly gets a successor, said
# as a kernel death: the checks of one guest allow those, and only those)
check "status 124: the job ran once, in one guest but for kernel deaths" bash -c '[ "$(grep -c run "$1")" = 1 ] &&
  [ "$(grep -c "running the job again" "$2")" = "$(grep -c "the guest.s kernel died" "$2")" ]' _ "$T/runs-124" "$T/s124.out"

check "host /tmp: the job runs in a folder there" test "$(rc_of tmp)" = 0
check "host /tmp: reads and writes the host's files" bash -c 'grep -qx "in the host'"'"'s tmp" "$1" && grep -qx back "$2/a clone/g"' _ "$T/tmp.out" "$H"
check "scratch with a space: the tree is under an overlay in the guest" grep -qx changed "$T/tmp.out"
check "scratch with a space: nothing written there reaches the host" \
  bash -c '[ "$(cat "$1/a clone/tree/t")" = orig ] && [ ! -e "$1/a clone/tree/n" ]' _ "$H"
check "host /tmp: a folder the job does not need is not bound in" grep -qx "other: not seen" "$T/tmp.out"

check "missing job: the guest's failure" test "$(rc_of nojob)" = 125
check "missing job: named" grep -q "GUEST FAILURE: the guest failed: the job /nonexistent/job.sh is not on the shared root" "$T/nojob.out"

check "kernel death: the job runs again and its status comes back" test "$(rc_of panic)" = 3
check "kernel death: told by the kernel's console, and said so" grep -q "the guest's kernel died" "$T/panic.out"
check "kernel death: the second guest ran it" grep -qx "the second guest ran it" "$T/panic.out"

check "suite resumed: its guest died once, and said so" \
  bash -c '[ -f "$1/died" ] && [ "$(grep -c "running the job again" "$2")" -ge 1 ]' _ "$T/suite" "$T/resume.out"
check "suite resumed: a test that passed ran once, the rest ran" \
  bash -c '[ "$(grep -c ran "$1/first.runs")" = 1 ] && [ "$(grep -c ran "$1/last.runs")" = 1 ]' _ "$T/suite"
check "suite resumed: the failure before the death fails the run and is named" \
  bash -c '[ "$(cat "$1")" != 0 ] && grep -q "fails (in a guest that died later)" "$2"' _ "$T/resume.rc" "$T/resume.out"

check "prefix made beside the suite: the guest's suite does not see it" \
  bash -c '[ "$1" = 0 ] && [ -f "$2/made" ] && [ -f "$2/seen" ] && ! grep -qx host-made "$2/seen"' _ "$(rc_of prefix)" "$T/psig" ||
  { echo "     the guest saw in the prefix: $(tr '\n' ' ' < "$T/psig/seen" 2>/dev/null)"; }
check "prefix made beside the suite: the guest's suite starts from the proven prefix" grep -qx .kit-ready "$T/psig/seen"

check "wine: a 32-bit program runs in the guest with a prefix the host's wineserver used" \
  bash -c '[ "$(cat "$1/wine.rc")" = 0 ] && grep -qx "wine proof 32-bit: ok" "$1/wine.out"' _ "$T"
check "wine: no socket was tried on the shared root" bash -c '! grep -q "bind: \|special file" "$1"' _ "$T/wine.out"

for n in int term; do
  check "interrupt ($n): no runner, emulator or job folder left ($(cat "$T/$n.seen" 2>/dev/null); $(cat "$T/$n.secs" 2>/dev/null) s)" test "$(rc_of $n)" = 0 ||
    { sed 's/^/     left: /' "$T/$n.left"; sed 's/^/     said: /' "$T/$n.out" | tail -5; }
done

# A guest without a kernel it can boot: a failure of the guest's own, said so
mkdir -p "$T/broken"; cp "$KIT_GUEST/initrd.gz" "$T/broken/"; : > "$T/broken/vmlinuz"
rc=0; GUEST_DIR=$T/broken kit_guest_run true > "$T/broken.out" 2>&1 || rc=$?
check "no kernel: the guest's failure, not the job's" test $rc = 125
check "no kernel: named" grep -q "GUEST FAILURE: the guest did not boot" "$T/broken.out"
# the runner keeps a failed guest's folder for its logs: this one is the test's own
d=$(sed -n 's|.*last lines (\(/var/tmp/kit-guest/job\.[A-Za-z0-9]*\)/console.log).*|\1|p' "$T/broken.out" | head -1)
[ -z "$d" ] || rm -rf "$d"

for f in "$T"/*.out; do
  n=$(basename "$f" .out)
  [ "$fail" = 0 ] || { echo "--- $n:"; tail -15 "$f"; }
done
echo "$pass passed, $fail failed"
[ $fail = 0 ]

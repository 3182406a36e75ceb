#!/bin/bash
# guest_test.sh — the emulated guest's runner (tools/lib/guest.sh, tools/in-guest.sh) on a host
# that has one: a command's exit status, output and words pass through unchanged, it runs from
# the caller's folder and sees the host's files, a guest whose kernel dies runs the job again,
# and a guest that fails on its own (no kernel, a job it cannot find) is a failure named as the
# guest's, never a pass. Prints "N passed, N failed"
# last. Run by tools/test.sh on the emulator's road.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/../.." && pwd)
source "$SRC/tools/lib/proc.sh"
source "$SRC/tools/lib/guest.sh"
[ -n "${KIT_GUEST:-}" ] || { echo "KIT_GUEST (the GUEST= of set-up) is not set"; exit 2; }
T=$(mktemp -d /var/tmp/kit-guest-test.XXXXXX); trap 'rm -rf "$T"' EXIT
pass=0 fail=0
check() { local name=$1; shift
  if "$@"; then pass=$((pass + 1)); echo "ok   $name"; else fail=$((fail + 1)); echo "FAIL $name"; fi; }

# A job: words with spaces and quotes arrive whole; the folder is the caller's; the exit status,
# the output and a file written on the shared root come back.
mkdir -p "$T/here dir"; echo "from the host" > "$T/here dir/in.txt"
GUEST_DIR=$KIT_GUEST
rc=0
(cd "$T/here dir" && kit_guest_run bash -c 'cat in.txt; echo "[$1]"; uname -m > out.txt; cat <(echo "sub stituted")
  printf "a\tb c\n"; exit 7' _ "two words 'q'") \
  > "$T/job.out" 2>&1 || rc=$?
check "job: its exit status comes back" test $rc = 7
check "job: runs in the caller's folder and reads the host's files" grep -qx "from the host" "$T/job.out"
check "job: its words arrive whole" grep -qxF "[two words 'q']" "$T/job.out"
check "job: what it writes reaches the host" grep -qx x86_64 "$T/here dir/out.txt"
check "job: a process substitution works, as on a host" grep -qx "sub stituted" "$T/job.out"
check "job: tabs and spaces arrive as written" grep -qxP "a\tb c" "$T/job.out"
check "job: the guest's own lines are not shown" bash -c '! grep -q "KIT-GUEST\|SeaBIOS" "$1"' _ "$T/job.out"

# A job that lives in the host's /tmp (a clone there, say) finds its folder: the guest's own
# /tmp has the host's folders bound in.
H=$(mktemp -d /tmp/kit-guest-host.XXXXXX); echo "in the host's tmp" > "$H/f"
rc=0; (cd "$H" && kit_guest_run bash -c 'cat f; echo back > g') > "$T/tmp.out" 2>&1 || rc=$?
check "host /tmp: the job runs in a folder there" test $rc = 0
check "host /tmp: reads and writes the host's files" bash -c 'grep -qx "in the host'"'"'s tmp" "$1" && grep -qx back "$2/g"' _ "$T/tmp.out" "$H"
rm -rf "$H"

# A guest without a kernel it can boot: a failure of the guest's own, said so
mkdir -p "$T/broken"; cp "$KIT_GUEST/initrd.gz" "$T/broken/"; : > "$T/broken/vmlinuz"
rc=0; GUEST_DIR=$T/broken kit_guest_run true > "$T/broken.out" 2>&1 || rc=$?
check "no kernel: the guest's failure, not the job's" test $rc = 125
check "no kernel: named" grep -q "GUEST FAILURE: the guest did not boot" "$T/broken.out"

# A job the guest cannot find (the init names it)
mkdir -p "$T/jobdir"
rc=0; GUEST_DIR=$KIT_GUEST kit_guest_job "$T/jobdir" /nonexistent/job.sh > "$T/nojob.out" 2>&1 || rc=$?
check "missing job: the guest's failure" test $rc = 125
check "missing job: named" grep -q "GUEST FAILURE: the guest failed: the job /nonexistent/job.sh is not on the shared root" "$T/nojob.out"

# A guest whose kernel dies during the job (as an emulator fault can make it) runs the job once
# more in a new guest, and says so; the marker on the shared root makes only the first one die.
rc=0; GUEST_DIR=$KIT_GUEST kit_guest_run bash -c '
  if [ ! -f "$1" ]; then : > "$1"; sync; echo c > /proc/sysrq-trigger; sleep 30; fi
  echo "the second guest ran it"; exit 3' _ "$T/panicked-once" > "$T/panic.out" 2>&1 || rc=$?
check "kernel death: the job runs again and its status comes back" test $rc = 3
check "kernel death: said so" grep -q "the guest's kernel died during the job" "$T/panic.out"
check "kernel death: the second guest ran it" grep -qx "the second guest ran it" "$T/panic.out"

echo "$pass passed, $fail failed"
[ $fail = 0 ]

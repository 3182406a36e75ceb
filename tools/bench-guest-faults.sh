#!/bin/bash
# bench-guest-faults.sh [JOBS [AT_ONCE]] — how often the emulated guest's kernel dies of the
# emulator's fault (README, "The emulated guest"): runs JOBS guest jobs (default 40), AT_ONCE at
# a time (default 2), each Wine work on every virtual CPU (the booted prefix copied as every job
# copies it, then rounds of 32-bit and 64-bit programs under Wine side by side), and counts the
# guests whose kernel died. KIT_GUEST_KERNEL_ARGS adds kernel options to try. Prints one line per
# job and a summary.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
N=${1:-40} P=${2:-2}
source "$HERE/lib/proc.sh"
source "$HERE/lib/guest.sh"
OUT=$(bash "$HERE/setup.sh" wine) || { echo "set-up failed" >&2; exit 1; }
GUEST_DIR=$(kit_answer "$OUT" GUEST)
[ -n "$GUEST_DIR" ] || { echo "this host has no emulated guest" >&2; exit 1; }
export KIT_GUEST_PREFIX_TAR; KIT_GUEST_PREFIX_TAR=$(kit_answer "$OUT" GUEST_PREFIX)
WINE=$(kit_answer "$OUT" WINE)/bin/wine
T=$(mktemp -d /var/tmp/kit-guest-faults.XXXXXX) || exit 1
trap 'rm -rf "$T"' EXIT
i686-w64-mingw32-gcc -O1 -o "$T/p32.exe" "$HERE/probe/wine-proof.c" &&
  x86_64-w64-mingw32-gcc -O1 -o "$T/p64.exe" "$HERE/probe/wine-proof.c" || exit 1
cat > "$T/work.sh" <<'WORK'
export WINEPREFIX=/tmp/kit-faults-prefix WINEDEBUG=-all
bash "$1/../cmake/wine-prefix.sh" "$2" || exit 1
n=$(nproc) ok=0
for round in 1 2 3; do
  for i in $(seq "$n"); do
    b=$([ $((i % 2)) = 0 ] && echo 64 || echo 32)
    "$2" "$3/p$b.exe" > "/tmp/out.$round.$i" 2>&1 &
  done
  wait
  ok=$((ok + $(cat /tmp/out.$round.* | grep -c ': ok')))
done
"$(dirname "$2")/wineserver" -k
echo "programs ok: $ok of $((3 * n))"
[ $ok = $((3 * n)) ]
WORK
echo "=== $N jobs, $P at a time, $(kit_guest_cpus) virtual CPUs, kernel options: tsc=unstable oops=panic ${KIT_GUEST_KERNEL_ARGS:-}"
t0=$(date +%s)
one() { local i=$1 s rc=0; s=$(date +%s)
  kit_guest_run bash "$T/work.sh" "$HERE" "$WINE" "$T" > "$T/job.$i.out" 2>&1 || rc=$?
  local d; d=$(grep -c "the guest's kernel died" "$T/job.$i.out")
  echo "job $i: exit status $rc, $(( $(date +%s) - s )) s, kernel deaths $d, $(grep -o 'programs ok.*' "$T/job.$i.out")"
  [ "$d" = 0 ] || grep -A8 "kernel died" "$T/job.$i.out" | head -20 | sed 's/^/    /'
}
for i in $(seq "$N"); do
  one "$i" &
  while [ "$(jobs -rp | wc -l)" -ge "$P" ]; do sleep 1; done
done
wait
e=$(( $(date +%s) - t0 ))
deaths=$(cat "$T"/job.*.out | grep -c "the guest's kernel died")
failed=$(grep -L 'programs ok: \([0-9]*\) of \1' "$T"/job.*.out | wc -l)
echo "=== $N jobs in $((e / 60)) min $((e % 60)) s: $deaths kernel deaths, $failed jobs whose programs did not all pass"

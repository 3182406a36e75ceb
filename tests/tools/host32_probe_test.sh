#!/bin/bash
# host32_probe_test.sh — set-up takes "no 32-bit code here" only from the kernel probe's own
# evidence, and stops on anything else instead of shrinking the suite. Checks set-up's reading of
# probe answers (a table of stand-in probes), the real probe's self-check, and set-up itself
# stopping when its probe misbehaves or cannot run. Prints "N passed, N failed" last.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/../.." && pwd)
source "$SRC/tools/lib/proc.sh"
source "$SRC/tools/lib/host32.sh"
T=$(mktemp -d /tmp/kit-probe.XXXXXX); trap 'umount "$T/noexec" 2>/dev/null; rm -rf "$T"' EXIT
pass=0 fail=0
verdict() { if [ "$1" = 0 ]; then pass=$((pass + 1)); echo "ok   $2"; else fail=$((fail + 1)); echo "FAIL $2${3:+: $3}"; fi; }

# row NAME WANT(1|0|stop) SCRIPT_BODY — a stand-in probe and what set-up must make of it
row() {
  local name=$1 want=$2 body=$3 f=$T/probe-$RANDOM
  printf '#!/bin/bash\n%s\n' "$body" > "$f"; chmod +x "$f"
  local got rc=0 err
  err=$( { HOST32=x HOST32_WHY=x; kit_read_probe "$f" && echo "$HOST32|$HOST32_WHY" >&3; } 3>"$T/out" 2>&1 ) || rc=$?
  if [ $rc != 0 ]; then got=stop; else got=$(cut -d'|' -f1 "$T/out"); fi
  local why=""; [ "$got" = "$want" ] || why="got $got (rc $rc: ${err:0:200})"
  if [ "$want" = stop ] && [ "$got" = stop ] && ! grep -q "cannot tell whether this host runs 32-bit code" <<<"$err"; then
    why="stopped without saying why: $err"
  fi
  verdict "$([ -z "$why" ] && echo 0 || echo 1)" "probe answer: $name -> $want" "$why"
}
row "yes" 1 'echo yes'
row "the kernel's refusal" 0 'echo "no (the kernel'"'"'s 32-bit code segment faults: signal 11)"; exit 1'
row "the probe's own error" stop 'echo "error (the probe'"'"'s own self-check failed: cannot start a child process)"; exit 2'
row "killed by a signal itself" stop 'kill -SEGV $$'
row "exit 1 without a no" stop 'echo "mmap failed"; exit 1'
row "no output, exit 1" stop 'exit 1'
row "yes with a failing status" stop 'echo yes; exit 3'
row "cannot be run (126)" stop 'echo "Permission denied" >&2; exit 126'

# the real probe: its self-check through the 64-bit selector passes, and its answer is one of the two
gcc -O1 -o "$T/host32" "$SRC/tools/probe/host32.c" 2>"$T/cc.log"
out=$("$T/host32"); rc=$?
case "$rc:$out" in
  "0:yes"|"1:no (the kernel's 32-bit code segment faults: signal "*")") verdict 0 "the real probe answers: $out" ;;
  *) verdict 1 "the real probe answers yes or no" "rc $rc: $out" ;;
esac

# set-up itself, with a probe that misbehaves in place in its cache: it stops with the probe's
# path and answer, and prints no RUN32
C=$T/cache; mkdir -p "$C"
bin=$C/host32-$(sha256sum "$SRC/tools/probe/host32.c" | cut -c1-16)
printf '#!/bin/sh\necho "error (the probe'"'"'s own self-check failed: lost its child process)"\nexit 2\n' > "$bin"; chmod +x "$bin"
env -u KIT_SETUP_HOST32 -u KIT_NO_32BIT -u KIT_REQUIRE_32BIT KIT_DEPS_CACHE=$C \
  bash "$SRC/tools/setup.sh" probe > "$T/setup.out" 2> "$T/setup.err"; rc=$?
if [ $rc != 0 ] && ! grep -q '^RUN32=' "$T/setup.out" && grep -qF "$bin" "$T/setup.err"; then
  verdict 0 "set-up stops when its probe fails ($(grep -m1 'cannot tell' "$T/setup.err"))"
else
  verdict 1 "set-up stops when its probe fails" "rc $rc; $(cat "$T/setup.out" "$T/setup.err" | tail -5)"
fi

# ... and when its probe cannot run at all: a cache on a folder mounted noexec (needs a mount
# namespace of our own; skipped where there is none)
mkdir -p "$T/noexec"
if unshare -m true 2>/dev/null; then
  unshare -m bash -c '
    mount -t tmpfs -o noexec tmpfs "$1/noexec" || exit 99
    env -u KIT_SETUP_HOST32 -u KIT_NO_32BIT -u KIT_REQUIRE_32BIT KIT_DEPS_CACHE="$1/noexec" \
      bash "$2/tools/setup.sh" probe > "$1/noexec.out" 2> "$1/noexec.err"' _ "$T" "$SRC"; rc=$?
  if [ $rc = 99 ]; then
    echo "skip a noexec cache: no tmpfs mount here"
  elif [ $rc != 0 ] && ! grep -q '^RUN32=' "$T/noexec.out" && grep -q "could not be run" "$T/noexec.err"; then
    verdict 0 "set-up stops when its probe cannot run (noexec): $(grep -m1 'could not be run' "$T/noexec.err")"
  else
    verdict 1 "set-up stops when its probe cannot run (noexec)" "rc $rc; $(cat "$T/noexec.out" "$T/noexec.err" | tail -5)"
  fi
else
  echo "skip a noexec cache: no mount namespace here"
fi

# KIT_REQUIRE_32BIT=1 on the road: set-up fails instead of shrinking the suite
env -u KIT_SETUP_HOST32 KIT_NO_32BIT=1 KIT_REQUIRE_32BIT=1 bash "$SRC/tools/setup.sh" probe > "$T/req.out" 2> "$T/req.err"; rc=$?
if [ $rc != 0 ] && grep -q "KIT_REQUIRE_32BIT=1 is set" "$T/req.err" && ! grep -q '^RUN32=' "$T/req.out"; then
  verdict 0 "KIT_REQUIRE_32BIT=1 fails set-up where no 32-bit program would run"
else
  verdict 1 "KIT_REQUIRE_32BIT=1 fails set-up where no 32-bit program would run" "rc $rc; $(cat "$T/req.err" | tail -3)"
fi

echo "$pass passed, $fail failed"
[ $fail = 0 ]

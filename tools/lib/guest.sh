# guest.sh — sourced. The emulated guest that runs the shipped 32-bit images on a host whose
# kernel refuses 32-bit code: Debian 12's own kernel booted in qemu-system-x86_64 (software
# emulation, one virtual CPU per host core), with the host's root shared over 9p, so the guest
# sees the same files, the same Wine and the same build trees at the same paths.
#
#   kit_guest_prepare CACHE_ROOT  makes the kernel and initramfs once (cached) and sets GUEST_DIR;
#                                 on failure sets GUEST_WHY and returns 1
#   kit_guest_run COMMAND...      runs COMMAND in a guest from the current folder: its output as
#                                 it comes, its exit status; a guest that fails on its own (boot,
#                                 mount) returns 125 and says so. The job gets KIT_SLOW (the
#                                 guest's slowness, by which it scales its waits)
#   kit_guest_job JOBDIR SCRIPT   the same for a job script written by the caller
#   kit_guest_prove WINE          proves once that the guest runs a 32-bit program under WINE,
#                                 and leaves a booted, ready Wine prefix in the cache for the jobs
#                                 to copy (wineboot takes minutes in the guest)
# The guest kernel's package is downloaded and unpacked into the cache, never installed.

KIT_GUEST_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The guest runs the kit's programs about this many times slower than the host (software
# emulation; see README for the measurements): the jobs' KIT_SLOW, unless the caller set one.
KIT_GUEST_SLOW=6

# The kernel the guest boots: the newest 6.12 kernel Debian 12 serves (the one the guest's times
# were measured with), else whatever linux-image-amd64 depends on.
kit_guest_kernel_package() {
  local p
  p=$(apt-cache search --names-only '^linux-image-6\.12\.[0-9]+\+deb12-amd64$' 2>/dev/null |
      awk '{print $1}' | sort -V | tail -1)
  [ -n "$p" ] || p=$(apt-cache depends linux-image-amd64 2>/dev/null |
                     awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
  echo "$p"
}

# kit_guest_pick ROOT — "PACKAGE VERSION" of the guest's kernel, or nothing. Where apt keeps no
# package cache (a container's apt, say) each question reads all its lists again, a second or
# more, and every command asks in each of set-up's halves: the answer is kept under ROOT with the
# state of apt's sources and lists it came from, and asked afresh when that changes (an update,
# a source added or removed).
kit_guest_pick() {
  local root=$1 L="" E="" state line pkg ver
  eval "$(apt-config shell L Dir::State::lists/d E Dir::Etc/d 2>/dev/null)"
  state=$(find "${L:-/var/lib/apt/lists/}" "${E:-/etc/apt/}" -maxdepth 2 -printf '%p %s %T@\n' 2>/dev/null |
          sort | sha256sum | cut -c1-16)
  line=$(cat "$root/.guest-pick" 2>/dev/null || true)
  if [ "${line%% *}" = "$state" ]; then echo "${line#* }"; return 0; fi
  pkg=$(kit_guest_kernel_package)
  [ -n "$pkg" ] || return 0
  ver=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | head -1)
  [ -z "$ver" ] || { echo "$state $pkg $ver" > "$root/.guest-pick.$$" && mv -f "$root/.guest-pick.$$" "$root/.guest-pick"; }
  echo "$pkg $ver"
}

# kit_static_elf FILE — FILE is a program that needs no dynamic loader: an ELF image with a
# segment to load and no INTERP header. The guest's initramfs holds busybox and no library it
# could load, so a dynamically linked one would end the guest's init at its first command.
# (readelf comes with gcc's binutils; `file` is not among the packages set-up installs.)
kit_static_elf() {
  local h
  h=$(LC_ALL=C readelf -lW "$1" 2>/dev/null) || return 1
  grep -q '^ *LOAD ' <<<"$h" && ! grep -q '^ *INTERP ' <<<"$h"
}

kit_guest_prepare() {
  local root=$1 pkg ver key pick
  GUEST_WHY=""
  command -v qemu-system-x86_64 >/dev/null || { GUEST_WHY="qemu-system-x86_64 is not installed"; return 1; }
  kit_static_elf /bin/busybox ||
    { GUEST_WHY="/bin/busybox is missing or not statically linked (the package busybox-static)"; return 1; }
  pick=$(kit_guest_pick "$root")
  pkg=${pick%% *} ver=${pick#* }
  [ -n "$pkg" ] || { GUEST_WHY="this machine's apt sources name no Debian 12 kernel package (linux-image-*-amd64)"; return 1; }
  key=$( { echo "$pkg=$ver"; dpkg-query -W -f='${Version}\n' busybox-static 2>/dev/null
           cat "$KIT_GUEST_SRC/guest/init"; } | sha256sum | cut -c1-16)
  GUEST_DIR=$root/guest-$key
  [ -f "$GUEST_DIR/.complete" ] && return 0
  kit_lock 4 "$root/.guest.lock" "the emulated guest's kernel"
  if [ -f "$GUEST_DIR/.complete" ]; then exec 4>&-; return 0; fi
  echo "[$(date +%T)] making the emulated guest: kernel $pkg $ver, initramfs" >&2
  # Made in a folder of its own and moved into place whole, marked complete inside, so an
  # interrupted or failed making never leaves a guest that looks made. Folders left by a making
  # that was killed outright go first (the lock is ours: nobody else is making one).
  rm -rf "$root"/guest-build.*
  local rc=0
  GUEST_WHY=$(_kit_guest_make "$root" "$pkg" "$ver" "$GUEST_DIR" 2>&1) || rc=$?
  exec 4>&-
  [ $rc = 0 ] || { GUEST_WHY=${GUEST_WHY:-making the emulated guest failed (exit status $rc)}; return 1; }
  GUEST_WHY=""
}

# _kit_guest_make ROOT PKG VER GUEST_DIR — in a subshell: downloads and unpacks the kernel
# package, makes the initramfs, and moves the finished guest to GUEST_DIR. Every step is checked;
# on failure prints why and returns 1, leaving nothing behind.
_kit_guest_make() (
  root=$1 pkg=$2 ver=$3 dest=$4
  t=$(mktemp -d "$root/guest-build.XXXXXX") || { echo "cannot make a folder in $root"; exit 1; }
  trap 'rm -rf "$t"' EXIT
  trap 'exit 130' INT; trap 'exit 143' TERM; trap 'exit 129' HUP
  die() { echo "$*"; exit 1; }
  set -o pipefail
  # apt downloads as _apt where it can: the folder must be open to it
  chmod 755 "$t" || die "chmod $t failed"
  (cd "$t" && apt-get download -q "$pkg=$ver") > "$t/download.log" 2>&1 ||
    die "downloading the guest kernel $pkg $ver failed: $(tail -1 "$t/download.log")"
  dpkg-deb -x "$t"/*.deb "$t/pkg" > "$t/unpack.log" 2>&1 ||
    die "unpacking the guest kernel $pkg $ver failed: $(tail -1 "$t/unpack.log")"
  kver=$(ls "$t/pkg/lib/modules" 2>/dev/null | head -1)
  [ -n "$kver" ] && [ -f "$t/pkg/boot/vmlinuz-$kver" ] || die "the kernel package $pkg has no kernel or modules"
  ird=$t/initramfs g=$t/guest
  mkdir -p "$ird/bin" "$ird/lib/modules" "$g" || die "mkdir in $t failed"
  cp /bin/busybox "$ird/bin/busybox" || die "copying busybox failed"
  install -m 755 "$KIT_GUEST_SRC/guest/init" "$ird/init" || die "copying the guest's init failed"
  for m in netfs 9pnet 9pnet_virtio 9p overlay; do
    f=$(find "$t/pkg/lib/modules/$kver" -name "$m.ko*" | head -1)
    [ -n "$f" ] || die "the kernel package $pkg has no module $m"
    case $f in
      *.xz)  xz -dc "$f" > "$ird/lib/modules/$m.ko" ;;
      *.zst) zstd -qdc "$f" > "$ird/lib/modules/$m.ko" ;;
      *)     cp "$f" "$ird/lib/modules/$m.ko" ;;
    esac || die "unpacking the module $m failed"
  done
  cp "$t/pkg/boot/vmlinuz-$kver" "$g/vmlinuz" || die "copying the kernel failed"
  (cd "$ird" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$g/initrd.gz" ||
    die "packing the initramfs failed"
  echo "$pkg $ver" > "$g/kernel" && touch "$g/.complete" || die "writing $g failed"
  rm -rf "$dest"
  mv "$g" "$dest" || die "moving the guest to $dest failed"
)

# The guest's size: a virtual CPU per host core (software emulation runs one host thread per
# virtual CPU) and 16 GiB, or two thirds of the host's memory where that is less. The guest has
# no disk: the tests' files live in its memory (tools/guest/prepare.sh), and one of them writes
# an entry of over 4 GiB. KIT_GUEST_CPUS asks for fewer virtual CPUs (the runner's own tests,
# whose jobs are small and whose guests run a dozen at a time).
kit_guest_cpus() {
  case ${KIT_GUEST_CPUS:-} in
    ''|*[!0-9]*|0) nproc ;;
    *) echo "$KIT_GUEST_CPUS" ;;
  esac
}
kit_guest_mem_mb() {
  local host; host=$(awk '/MemTotal/ {print int($2 / 1024)}' /proc/meminfo)
  local m=16384; (( host * 2 / 3 < m )) && m=$(( host * 2 / 3 ))
  echo $m
}

# kit_guest_job JOBDIR SCRIPT — SCRIPT (a file on the host) runs in one guest as root, in a chroot
# of the host's root, with a clean environment. Its output is shown as it comes, byte for byte,
# and its exit status is returned, whatever it is. The guest's own failures return 125 and say
# which, with the ends of the kernel's console (JOBDIR/console.log) and of the guest's steps
# (JOBDIR/steps.log). The two paths must have no spaces or commas (the kernel's command line and
# qemu's options carry them): the runner's own folders never do.
# Deadlines: KIT_GUEST_BOOT_TIMEOUT (seconds, default 300) until the job starts, KIT_GUEST_TIMEOUT
# (default 3 hours) on each guest's whole life.
# The guest's kernel sometimes dies of an emulator fault (a breakpoint left in code the kernel
# patches at run time, hit by a second virtual CPU, under qemu 7.2's multi-threaded software
# emulation; the guest's start settles the patches it can before the job: tools/guest/settle.py).
# That is told by what the kernel's console shows (a panic; any oops panics, oops=panic), never
# by the job's status: the job then runs once more in a new guest, and the run says so. A third
# such death (three guests in all) is the guest's failure.
# An interrupt (INT, TERM, HUP) of the caller, or its death, ends the guest within seconds.
kit_guest_job() {
  ( _kit_guest_guard; _kit_guest_job "$@" ) &
  _kit_guest_wait $!
}

# Every guest is run by a background subshell of the caller's (kit_guest_job, kit_guest_run),
# so that its traps are its own and the caller's `wait` on it can be interrupted: a caller's
# trap on INT or TERM then runs at once (a foreground child would hold it until the job ended).
# The subshell ends its guest when it is signalled or when the caller has gone; qemu, started
# with a parent-death signal, dies with the subshell even when that is killed outright.
_kit_guest_guard() {
  _KIT_QEMU="" _KIT_GUEST_RM=() _KIT_CALLER=$$ _KIT_PARENT=""
  _kit_ppid "$BASHPID"; _KIT_PARENT=$_KIT_PPID
  [ -z "${_KIT_GUEST_ALSO_RM:-}" ] || _KIT_GUEST_RM+=("$_KIT_GUEST_ALSO_RM")
  trap '_kit_guest_abort 130' INT
  trap '_kit_guest_abort 143' TERM
  trap '_kit_guest_abort 129' HUP
}

# _kit_guest_wait PID — the caller's wait for the guest's subshell: its exit status. A signal the
# caller traps ends `wait` early and runs the trap; if that trap returns, the wait goes on.
_kit_guest_wait() {
  local pid=$1 rc r2
  while :; do
    rc=0; wait "$pid" || rc=$?
    if [ $rc -gt 128 ] && _kit_alive "$pid"; then continue; fi
    if [ $rc -gt 128 ]; then r2=0; wait "$pid" 2>/dev/null || r2=$?; [ $r2 = 127 ] || rc=$r2; fi
    return $rc
  done
}

# _kit_alive PID — whether PID runs (a zombie, ended but not yet reaped, does not)
_kit_alive() {
  local s
  { read -r s < "/proc/$1/stat"; } 2>/dev/null || return 1
  s=${s##*) }
  [ "${s%% *}" != Z ]
}

# _kit_ppid PID — sets _KIT_PPID to PID's parent (empty when PID is gone)
_kit_ppid() {
  local s
  _KIT_PPID=""
  { read -r s < "/proc/$1/stat"; } 2>/dev/null || return 0
  s=${s##*) }; s=${s#* }
  _KIT_PPID=${s%% *}
}

# _kit_guest_caller_gone — the script that started the guest, or the subshell's parent, has gone
_kit_guest_caller_gone() {
  kill -0 "$_KIT_CALLER" 2>/dev/null || return 0
  # only a parent read and found changed counts: a failed read says nothing
  _kit_ppid "$BASHPID"
  [ -n "$_KIT_PPID" ] && [ "$_KIT_PPID" != "$_KIT_PARENT" ]
}

# _kit_guest_qemu_stop — ends the current guest's qemu (TERM, then KILL after 5 s) and reaps it
_kit_guest_qemu_stop() {
  local p=${_KIT_QEMU:-} i
  [ -n "$p" ] || return 0
  # Each step may fail (qemu ended and reaped in between): a caller under `set -e` (in-guest.sh)
  # must still get past them, or its guest's folder would stay behind.
  if _kit_alive "$p"; then
    kill -TERM "$p" 2>/dev/null || true
    for i in $(seq 50); do _kit_alive "$p" || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
  fi
  wait "$p" 2>/dev/null || true
  _KIT_QEMU=""
}

# _kit_guest_abort STATUS — the guest's subshell was signalled, or its caller has gone: ends the
# guest, removes what the job made, and exits with STATUS.
_kit_guest_abort() {
  trap '' INT TERM HUP
  set +e   # the way out runs to its end whatever fails on it
  _kit_guest_qemu_stop
  local d
  for d in "${_KIT_GUEST_RM[@]}"; do rm -rf "$d"; done
  echo "GUEST: interrupted; the guest was stopped" >&2
  exit "$1"
}

# _kit_guest_job JOBDIR SCRIPT — in the guest's subshell: one guest, and a new one each time the
# last one's kernel died, up to three guests in all (a whole suite goes on where the last guest
# left it: tools/guest/ctest-suite.sh)
_kit_guest_job() {
  local jobdir=$1 script=$2 rc try tries=3
  case "$jobdir$script" in
    *[[:space:],]*) echo "GUEST FAILURE: a job's folder and script must have no spaces or commas in their paths: $jobdir, $script" >&2
                    return 125 ;;
  esac
  if ! cp "$KIT_GUEST_SRC/guest/start" "$KIT_GUEST_SRC/guest/settle.py" "$jobdir/"; then
    echo "GUEST FAILURE: cannot copy the guest's start scripts into $jobdir" >&2; return 125
  fi
  for (( try = 1; try <= tries; try++ )); do
    _KIT_GUEST_DIED=0
    rc=0; _kit_guest_boot "$jobdir" "$script" || rc=$?
    [ $_KIT_GUEST_DIED = 1 ] || return $rc
    if (( try < tries )); then
      cp "$jobdir/console.log" "$jobdir/console.$try.log"
      { echo "GUEST: the guest's kernel died (an emulator fault; console: $jobdir/console.$try.log):"
        _kit_guest_death "$jobdir/console.log" | sed 's/^/  | /'
        echo "GUEST: running the job again in a new guest"; } >&2
    fi
  done
  { echo "GUEST FAILURE: the guest's kernel died $tries times (console: $jobdir/console.log):"
    _kit_guest_death "$jobdir/console.log" | sed 's/^/  | /'; } >&2
  return 125
}

# _kit_guest_death CONSOLE — the lines of the kernel's console that tell its death
_kit_guest_death() {
  tr -d '\r' < "$1" | grep -E -m 8 'Oops|BUG:|RIP:|Kernel panic|Call Trace|^ *(__schedule|schedule)' || true
}

# _kit_guest_boot JOBDIR SCRIPT — one guest for the job: the job's exit status, read from the
# guest's steps; 125 when the guest failed on its own (said on stderr); _KIT_GUEST_DIED=1 and 125
# when its kernel died, which _kit_guest_job tries once more.
_kit_guest_boot() {
  local jobdir=$1 script=$2
  local con=$jobdir/console.log steps=$jobdir/steps.log qlog=$jobdir/qemu.log
  if ! { : > "$con" && : > "$steps" && : > "$qlog"; }; then
    echo "GUEST FAILURE: cannot write the guest's logs in $jobdir" >&2; return 125
  fi
  # tsc=unstable: under software emulation the TSC clock source oopses some boots.
  # oops=panic: an oops ends the guest at once, told on the console, instead of a hung job.
  # no_timer_check: on a loaded host a virtual CPU can miss the timer ticks the kernel counts
  # while booting, which it takes for a broken timer and panics ("IO-APIC + timer doesn't work").
  # Three serial lines (tools/guest/init): the kernel's console, the job's output (shown here
  # as it comes: qemu's standard output is the caller's), the guest's steps.
  local qemu=(setpriv --pdeathsig KILL
              qemu-system-x86_64 -accel tcg,thread=multi,tb-size=1024 -cpu max,-smap
              -smp "$(kit_guest_cpus)" -m "$(kit_guest_mem_mb)" -display none -no-reboot -nodefaults
              -monitor none
              -kernel "$GUEST_DIR/vmlinuz" -initrd "$GUEST_DIR/initrd.gz"
              -append "console=ttyS0 quiet loglevel=3 panic=-1 oops=panic tsc=unstable no_timer_check ${KIT_GUEST_KERNEL_ARGS:-} kitdir=$jobdir kitjob=$script"
              -chardev "file,id=con,path=$con" -serial chardev:con
              -chardev stdio,id=out,signal=off -serial chardev:out
              -chardev "file,id=steps,path=$steps" -serial chardev:steps
              -fsdev local,id=host,path=/,security_model=passthrough,multidevs=remap
              -device virtio-9p-pci,fsdev=host,mount_tag=host)
  "${qemu[@]}" < /dev/null 2> "$qlog" &
  _KIT_QEMU=$!
  local t0=$SECONDS boot=${KIT_GUEST_BOOT_TIMEOUT:-300} life=${KIT_GUEST_TIMEOUT:-10800} started=0 why=""
  while _kit_alive "$_KIT_QEMU"; do
    _kit_guest_caller_gone && _kit_guest_abort 143
    [ $started = 1 ] || ! grep -q '^KIT-GUEST: job start' "$steps" || started=1
    if [ $started = 0 ] && (( SECONDS - t0 >= boot )); then
      why="the guest did not start its job within $boot s (KIT_GUEST_BOOT_TIMEOUT)"; break
    fi
    if (( SECONDS - t0 >= life )); then why="the guest was stopped after $life s (KIT_GUEST_TIMEOUT)"; break; fi
    sleep 0.5
  done
  _kit_guest_qemu_stop
  # qemu ends itself on INT, TERM and HUP (a terminal's Ctrl-C reaches it with its runner's
  # process group): that is an interrupt, not the guest's failure
  local sig; sig=$(sed -n 's/.*terminating on signal \([0-9]*\).*/\1/p' "$qlog" | head -1)
  [ -z "$sig" ] || _kit_guest_abort $((128 + sig))
  local end
  end=$(tr -d '\r' < "$steps" | sed -n 's/^KIT-GUEST: job end: exit status \([0-9]*\)$/\1/p' | tail -1)
  if [ -n "$end" ]; then return "$end"; fi
  if [ -z "$why" ]; then
    if grep -q 'Kernel panic' "$con"; then _KIT_GUEST_DIED=1; return 125
    elif ! grep -q '^KIT-GUEST: booted' "$steps"; then why="the guest did not boot"
    elif grep -q '^KIT-GUEST: FAILED' "$steps"; then why="the guest failed: $(tr -d '\r' < "$steps" | sed -n 's/^KIT-GUEST: FAILED: //p' | tail -1)"
    elif ! grep -q '^KIT-GUEST: job start' "$steps"; then why="the guest stopped before its job started"
    else why="the guest stopped during its job without its kernel saying why"
    fi
  fi
  { echo "GUEST FAILURE: $why. The kernel's console, last lines ($con):"
    tr -d '\r' < "$con" | tail -20 | sed 's/^/  | /'
    echo "The guest's steps ($steps):"; tr -d '\r' < "$steps" | sed 's/^/  | /'
    [ ! -s "$qlog" ] || { echo "qemu said:"; tail -5 "$qlog" | sed 's/^/  | /'; }; } >&2
  return 125
}

# kit_guest_script FILE CWD COMMAND... — writes a job script that prepares the guest
# (tools/guest/prepare.sh: the Wine prefix to copy, scratch folders on the guest's tmpfs) and runs
# COMMAND in CWD with its words exactly as given, with the kit's variables the caller has set.
kit_guest_script() {
  local file=$1 cwd=$2; shift 2
  { echo '#!/bin/bash'
    local v
    for v in $(compgen -e); do
      case $v in KIT_*|JOBS|WINEDEBUG|WINEDLLOVERRIDES|QZ_*) printf 'export %s=%q\n' "$v" "${!v}" ;; esac
    done
    # How many times slower than a host the guest runs the programs: the one factor by which
    # the jobs scale their waits on the machine's speed (a test's time limit, a wait for a
    # player to connect, a step's bound); a value the caller set wins.
    [ -n "${KIT_SLOW:-}" ] || echo "export KIT_SLOW=$KIT_GUEST_SLOW"
    printf 'source %q || exit 125\n' "$KIT_GUEST_SRC/guest/prepare.sh"
    printf 'cd %q || exit 125\n' "$cwd"
    # Through a pipe: on a terminal line Wine takes its output for a terminal's and draws it
    # with cursor moves (a space becomes one).
    printf '%q ' "$@"; echo '2>&1 | cat'
    echo 'exit ${PIPESTATUS[0]}'; } > "$file"
}

# _kit_guest_binds COMMAND... — the folders of the host's /tmp a job needs, one a line: those
# holding its folder, the kit's source, the folders of KIT_GUEST_SCRATCH and KIT_GUEST_BIND (one
# a line each) and the command's words that are paths in /tmp. The guest binds in only these
# (tools/guest/start): the rest of the host's /tmp (other runs' files, Wine's server folders)
# stays out of the guest's reach.
_kit_guest_binds() {
  local p c n
  { printf '%s\n' "$PWD" "$KIT_GUEST_SRC" "${KIT_GUEST_SCRATCH:-}" "${KIT_GUEST_BIND:-}"
    for p in "$@"; do case $p in /tmp/*) printf '%s\n' "$p" ;; esac; done; } |
  while IFS= read -r p; do
    [ -n "$p" ] || continue
    for c in "$p" "$(readlink -f -- "$p" 2>/dev/null)"; do
      case $c in /tmp/?*) n=${c#/tmp/}; n=${n%%/*}; case $n in .|..|"") ;; *) printf '%s\n' "$n" ;; esac ;; esac
    done
  done | sort -u
}

# _kit_guest_sweep — removes the job folders of runners that were killed outright (each folder
# names its runner in .owner; a folder kept on purpose has none)
_kit_guest_sweep() {
  local d o
  for d in "$@"; do
    [ -f "$d/.owner" ] || continue
    o=$(cat "$d/.owner" 2>/dev/null) || continue
    [ -n "$o" ] && kill -0 "$o" 2>/dev/null || rm -rf "$d"
  done
}

# kit_guest_run COMMAND... — runs COMMAND in the guest from the current folder and returns its
# exit status (125 when the guest itself failed, said on stderr). GUEST_DIR must be set
# (kit_guest_prepare); KIT_GUEST_PREFIX_TAR names the prefix to copy, when there is one;
# KIT_GUEST_SCRATCH the folders to put under an overlay there (one a line), KIT_GUEST_BIND more
# folders of the host's /tmp the job needs (one a line). An interrupt of the caller ends the
# guest and removes the job's folder (see kit_guest_job).
kit_guest_run() {
  ( _kit_guest_guard; _kit_guest_run "$@" ) &
  _kit_guest_wait $!
}
_kit_guest_run() {
  local jobdir rc=0
  # not under /tmp: the guest mounts a tmpfs of its own there
  mkdir -p /var/tmp/kit-guest || { echo "GUEST FAILURE: cannot make /var/tmp/kit-guest" >&2; return 125; }
  _kit_guest_sweep /var/tmp/kit-guest/job.*
  jobdir=$(mktemp -d /var/tmp/kit-guest/job.XXXXXX) || { echo "GUEST FAILURE: cannot make a job folder in /var/tmp/kit-guest" >&2; return 125; }
  _KIT_GUEST_RM+=("$jobdir")
  if ! { echo "$BASHPID" > "$jobdir/.owner" && kit_guest_script "$jobdir/job.sh" "$PWD" "$@" &&
         _kit_guest_binds "$@" > "$jobdir/binds"; }; then
    echo "GUEST FAILURE: cannot write the job's files in $jobdir" >&2; rm -rf "$jobdir"; return 125
  fi
  _kit_guest_job "$jobdir" "$jobdir/job.sh" || rc=$?
  if [ "${KIT_GUEST_KEEP:-0}" = 1 ] || [ $rc = 125 ]; then rm -f "$jobdir/.owner"; else rm -rf "$jobdir"; fi
  return $rc
}

# kit_guest_prove WINE CACHE_ROOT — once per guest and Wine: boots the guest, makes a Wine prefix
# there (tools/../cmake/wine-prefix.sh, as every tree's is made), runs the 32-bit and 64-bit proof
# programs in it and keeps the prefix as a tar in the cache, which every later job copies instead
# of booting one of its own. Sets KIT_GUEST_PREFIX_TAR. Returns 1, with the reason said, when
# the guest cannot run them. Every program the proof runs has a deadline; the tar is made in a
# folder of the proof's own and moved into place only once every step has passed, and an
# interrupt removes that folder (a folder left by a proof killed outright goes at the next one).
kit_guest_prove() {
  local wine=$1 root=$2 key
  key=$( { readlink -f "$wine"; cat "$KIT_GUEST_SRC/../cmake/wine-prefix.sh" "$KIT_GUEST_SRC/probe/wine-proof.c"; } |
         sha256sum | cut -c1-16)
  KIT_GUEST_PREFIX_TAR=$GUEST_DIR/prefix-$key.tar
  [ -f "$KIT_GUEST_PREFIX_TAR" ] && return 0
  _kit_guest_sweep "$GUEST_DIR"/proof.*
  local t; t=$(mktemp -d "$GUEST_DIR/proof.XXXXXX") || { echo "GUEST FAILURE: cannot make a folder in $GUEST_DIR" >&2; return 1; }
  echo $$ > "$t/.owner" || { rm -rf "$t"; return 1; }
  i686-w64-mingw32-gcc -O1 -o "$t/proof32.exe" "$KIT_GUEST_SRC/probe/wine-proof.c" &&
    x86_64-w64-mingw32-gcc -O1 -o "$t/proof64.exe" "$KIT_GUEST_SRC/probe/wine-proof.c" ||
    { echo "the guest's proof programs did not build" >&2; rm -rf "$t"; return 1; }
  cat > "$t/prove.sh" <<PROVE || { rm -rf "$t"; return 1; }
set -u
export WINEPREFIX=/tmp/kit-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
s=\$(date +%s)
echo "making a Wine prefix in the guest (minutes under emulation)"
timeout -k 10 3600 xvfb-run -a -s "-screen 0 1280x1024x24" bash "$KIT_GUEST_SRC/../cmake/wine-prefix.sh" "$wine" ||
  { echo "the prefix was not made (exit status \$?)"; exit 1; }
echo "prefix made in \$((\$(date +%s) - s)) s"
for b in 32 64; do timeout -k 10 900 "$wine" "$t/proof\$b.exe" 2>&1 | tr -d '\r'; done > "$t/proof.out"
cat "$t/proof.out"
timeout -k 10 60 "$(dirname "$wine")/wineserver" -k 2>/dev/null
grep -qx "wine proof 32-bit: ok" "$t/proof.out" && grep -qx "wine proof 64-bit: ok" "$t/proof.out" || exit 1
timeout -k 10 600 tar -C /tmp/kit-prefix -cf "$t/prefix.tar" . || { echo "the prefix was not packed (exit status \$?)"; exit 1; }
PROVE
  local rc=0
  echo "[$(date +%T)] proving the emulated guest: a 32-bit program under Wine there" >&2
  KIT_GUEST_PREFIX_TAR="" _KIT_GUEST_ALSO_RM=$t kit_guest_run bash "$t/prove.sh" >&2 || rc=$?
  if [ $rc = 0 ] && [ -s "$t/prefix.tar" ] && mv -f "$t/prefix.tar" "$KIT_GUEST_PREFIX_TAR"; then
    rm -rf "$t"
    echo "[$(date +%T)] the emulated guest runs 32-bit and 64-bit programs under Wine" >&2
    return 0
  fi
  rm -rf "$t"
  [ $rc = 125 ] || echo "GUEST FAILURE: Wine in the guest did not run the proof programs (exit status $rc; what it printed is above)" >&2
  return 1
}

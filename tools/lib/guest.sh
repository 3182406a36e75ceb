# guest.sh — sourced. The emulated guest that runs the shipped 32-bit images on a host whose
# kernel refuses 32-bit code: Debian 12's own kernel booted in qemu-system-x86_64 (software
# emulation, one virtual CPU per host core), with the host's root shared over 9p, so the guest
# sees the same files, the same Wine and the same build trees at the same paths.
#
#   kit_guest_prepare CACHE_ROOT  makes the kernel and initramfs once (cached) and sets GUEST_DIR;
#                                 on failure sets GUEST_WHY and returns 1
#   kit_guest_job JOBDIR SCRIPT   boots the guest, runs SCRIPT (a file on the host) in it, shows
#                                 its output as it comes, returns its exit status; a guest that
#                                 fails on its own (boot, mount) returns 125 and says so
#   kit_guest_prove WINE          proves once that the guest runs a 32-bit program under WINE,
#                                 and leaves a booted, ready Wine prefix in the cache for the jobs
#                                 to copy (wineboot takes minutes in the guest)
# The guest kernel's package is downloaded and unpacked into the cache, never installed.

KIT_GUEST_SRC=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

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

kit_guest_prepare() {
  local root=$1 pkg ver key
  GUEST_WHY=""
  command -v qemu-system-x86_64 >/dev/null || { GUEST_WHY="qemu-system-x86_64 is not installed"; return 1; }
  [ -x /bin/busybox ] && file -L /bin/busybox 2>/dev/null | grep -q 'statically linked' ||
    [ -x /bin/busybox ] || { GUEST_WHY="busybox (static) is not installed"; return 1; }
  pkg=$(kit_guest_kernel_package)
  [ -n "$pkg" ] || { GUEST_WHY="this machine's apt sources name no Debian 12 kernel package (linux-image-*-amd64)"; return 1; }
  ver=$(apt-cache show --no-all-versions "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | head -1)
  key=$( { echo "$pkg=$ver"; dpkg-query -W -f='${Version}\n' busybox-static 2>/dev/null
           cat "$KIT_GUEST_SRC/guest/init"; } | sha256sum | cut -c1-16)
  GUEST_DIR=$root/guest-$key
  [ -f "$GUEST_DIR/.complete" ] && return 0
  kit_lock 4 "$root/.guest.lock" "the emulated guest's kernel"
  if [ -f "$GUEST_DIR/.complete" ]; then exec 4>&-; return 0; fi
  echo "[$(date +%T)] making the emulated guest: kernel $pkg $ver, initramfs" >&2
  local t; t=$(mktemp -d "$root/guest-build.XXXXXX")
  # apt downloads as _apt where it can: the folder must be open to it
  chmod 755 "$t"
  if ! (cd "$t" && apt-get download -q "$pkg=$ver") > "$t/download.log" 2>&1; then
    GUEST_WHY="downloading the guest kernel $pkg $ver failed: $(tail -1 "$t/download.log")"
    rm -rf "$t"; exec 4>&-; return 1
  fi
  dpkg-deb -x "$t"/*.deb "$t/pkg"
  local kver; kver=$(ls "$t/pkg/lib/modules" | head -1)
  local ird=$t/initramfs m f
  mkdir -p "$ird/bin" "$ird/lib/modules"
  cp /bin/busybox "$ird/bin/busybox"
  install -m 755 "$KIT_GUEST_SRC/guest/init" "$ird/init"
  for m in netfs 9pnet 9pnet_virtio 9p overlay; do
    f=$(find "$t/pkg/lib/modules/$kver" -name "$m.ko*" | head -1)
    if [ -z "$f" ]; then GUEST_WHY="the kernel package $pkg has no module $m"; rm -rf "$t"; exec 4>&-; return 1; fi
    case $f in
      *.xz)  xz -dc "$f" > "$ird/lib/modules/$m.ko" ;;
      *.zst) zstd -qdc "$f" > "$ird/lib/modules/$m.ko" ;;
      *)     cp "$f" "$ird/lib/modules/$m.ko" ;;
    esac
  done
  rm -rf "$GUEST_DIR"; mkdir -p "$GUEST_DIR"
  cp "$t/pkg/boot/vmlinuz-$kver" "$GUEST_DIR/vmlinuz"
  (cd "$ird" && find . | busybox cpio -o -H newc 2>/dev/null | gzip -1) > "$GUEST_DIR/initrd.gz"
  echo "$pkg $ver" > "$GUEST_DIR/kernel"
  rm -rf "$t"
  touch "$GUEST_DIR/.complete"
  exec 4>&-
}

# The guest's size: a virtual CPU per host core (software emulation runs one host thread per
# virtual CPU) and 16 GiB, or two thirds of the host's memory where that is less. The guest has
# no disk: the tests' files live in its memory (tools/guest/prepare.sh), and one of them writes
# an entry of over 4 GiB.
kit_guest_cpus() { nproc; }
kit_guest_mem_mb() {
  local host; host=$(awk '/MemTotal/ {print int($2 / 1024)}' /proc/meminfo)
  local m=16384; (( host * 2 / 3 < m )) && m=$(( host * 2 / 3 ))
  echo $m
}

# kit_guest_job JOBDIR SCRIPT — SCRIPT runs in the guest as root, in a chroot of the host's root,
# with a clean environment; its output is shown as it comes. The console is kept in
# JOBDIR/console.log. KIT_GUEST_TIMEOUT (seconds, default 3 hours) bounds each guest.
# The guest's kernel sometimes dies of an emulator fault (seen: a breakpoint left in code the
# kernel patches at run time, hit by a second virtual CPU, under qemu 7.2's multi-threaded
# software emulation), which says nothing of the job: then the job runs once more in a new
# guest, and the run says so. A second such death is the guest's failure.
kit_guest_job() {
  local jobdir=$1 script=$2 rc try
  for try in 1 2; do
    rc=0; kit_guest_boot "$jobdir" "$script" || rc=$?
    [ $rc = 124 ] || return $rc
    if [ $try = 1 ]; then
      echo "GUEST: the guest's kernel died during the job (an emulator fault, above; console: $jobdir/console.1.log); running the job again in a new guest" >&2
      cp "$jobdir/console.log" "$jobdir/console.1.log"
    fi
  done
  echo "GUEST FAILURE: the guest's kernel died twice during the job (console: $jobdir/console.log)" >&2
  return 125
}

# kit_guest_boot JOBDIR SCRIPT — one guest for the job: its exit status; 125 when the guest failed
# on its own (said on stderr); 124 when its kernel died, which kit_guest_job tries once more.
kit_guest_boot() {
  local jobdir=$1 script=$2
  local console=$jobdir/console.log
  : > "$console"
  # tsc=unstable: under software emulation the TSC clock source oopses some boots.
  local qemu=(qemu-system-x86_64 -accel tcg,thread=multi,tb-size=1024 -cpu max,-smap
              -smp "$(kit_guest_cpus)" -m "$(kit_guest_mem_mb)" -nographic -no-reboot -nodefaults
              -serial stdio -monitor none
              -kernel "$GUEST_DIR/vmlinuz" -initrd "$GUEST_DIR/initrd.gz"
              -append "console=ttyS0 quiet loglevel=3 panic=-1 tsc=unstable kitjob=$script"
              -fsdev local,id=host,path=/,security_model=passthrough,multidevs=remap
              -device virtio-9p-pci,fsdev=host,mount_tag=host)
  # The console carries the job's output and the init's "KIT-GUEST:" steps; each line is shown
  # as it comes, without the serial line's carriage returns and the firmware's escapes.
  timeout -k 30 "${KIT_GUEST_TIMEOUT:-10800}" "${qemu[@]}" < /dev/null 2>&1 |
    sed -u 's/\r//g; s/\x1b\[[0-9;?]*[a-zA-Z]//g; s/\x1bc//g' | tee "$console" |
    awk '/^KIT-GUEST: job start/ {on = 1; next} /^KIT-GUEST: / || /reboot: Power down/ {next} on {print; fflush()}' || true
  local end; end=$(sed -n 's/^KIT-GUEST: job end: exit status \([0-9]*\)$/\1/p' "$console" | tail -1)
  if [ -n "$end" ]; then return "$end"; fi
  local why
  if ! grep -q 'KIT-GUEST: booted' "$console"; then why="the guest did not boot"
  elif grep -q 'KIT-GUEST: FAILED' "$console"; then why="the guest failed: $(sed -n 's/^KIT-GUEST: FAILED: //p' "$console" | tail -1)"
  elif ! grep -q 'KIT-GUEST: job start' "$console"; then why="the guest stopped before its job started"
  elif grep -q 'Kernel panic' "$console"; then return 124
  else why="the guest stopped during its job (killed after ${KIT_GUEST_TIMEOUT:-10800} s, or it crashed)"
  fi
  { echo "GUEST FAILURE: $why. The console's last lines ($console):"
    tail -25 "$console" | sed 's/^/  | /'; } >&2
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
    printf 'source %q || exit 125\n' "$KIT_GUEST_SRC/guest/prepare.sh"
    printf 'cd %q || exit 125\n' "$cwd"
    # Through a pipe: on the console itself Wine takes its output for a terminal's and draws
    # it with cursor moves (a space becomes one), which the host does not render.
    printf '%q ' "$@"; echo '2>&1 | cat'
    echo 'exit ${PIPESTATUS[0]}'; } > "$file"
}

# kit_guest_run COMMAND... — runs COMMAND in the guest from the current folder and returns its
# exit status (125 when the guest itself failed, said on stderr). GUEST_DIR must be set
# (kit_guest_prepare); KIT_GUEST_PREFIX_TAR names the prefix to copy, when there is one.
kit_guest_run() {
  local jobdir rc=0
  # not under /tmp: the guest mounts a tmpfs of its own there
  mkdir -p /var/tmp/kit-guest
  jobdir=$(mktemp -d /var/tmp/kit-guest/job.XXXXXX)
  kit_guest_script "$jobdir/job.sh" "$PWD" "$@"
  kit_guest_job "$jobdir" "$jobdir/job.sh" || rc=$?
  [ "${KIT_GUEST_KEEP:-0}" = 1 ] || { [ $rc = 125 ] || rm -rf "$jobdir"; }
  return $rc
}

# kit_guest_prove WINE CACHE_ROOT — once per guest and Wine: boots the guest, makes a Wine prefix
# there (tools/../cmake/wine-prefix.sh, as every tree's is made), runs the 32-bit and 64-bit proof
# programs in it and keeps the prefix as a tar in the cache, which every later job copies instead
# of booting one of its own. Sets KIT_GUEST_PREFIX_TAR. Returns 1, with the reason said, when
# the guest cannot run them.
kit_guest_prove() {
  local wine=$1 root=$2 key
  key=$( { readlink -f "$wine"; cat "$KIT_GUEST_SRC/../cmake/wine-prefix.sh" "$KIT_GUEST_SRC/probe/wine-proof.c"; } |
         sha256sum | cut -c1-16)
  KIT_GUEST_PREFIX_TAR=$GUEST_DIR/prefix-$key.tar
  [ -f "$KIT_GUEST_PREFIX_TAR" ] && return 0
  local t; t=$(mktemp -d /var/tmp/kit-guest-proof.XXXXXX)
  i686-w64-mingw32-gcc -O1 -o "$t/proof32.exe" "$KIT_GUEST_SRC/probe/wine-proof.c" &&
    x86_64-w64-mingw32-gcc -O1 -o "$t/proof64.exe" "$KIT_GUEST_SRC/probe/wine-proof.c" ||
    { echo "the guest's proof programs did not build" >&2; rm -rf "$t"; return 1; }
  cat > "$t/prove.sh" <<PROVE
set -u
export WINEPREFIX=/tmp/kit-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
s=\$(date +%s)
echo "making a Wine prefix in the guest (minutes under emulation)"
xvfb-run -a -s "-screen 0 1280x1024x24" bash "$KIT_GUEST_SRC/../cmake/wine-prefix.sh" "$wine" || { echo "the prefix was not made"; exit 1; }
echo "prefix made in \$((\$(date +%s) - s)) s"
for b in 32 64; do "$wine" "$t/proof\$b.exe" 2>&1 | tr -d '\r'; done > "$t/proof.out"
cat "$t/proof.out"
"$(dirname "$wine")/wineserver" -k 2>/dev/null
grep -qx "wine proof 32-bit: ok" "$t/proof.out" && grep -qx "wine proof 64-bit: ok" "$t/proof.out" || exit 1
tar -C /tmp/kit-prefix -cf "$KIT_GUEST_PREFIX_TAR.part" . && mv "$KIT_GUEST_PREFIX_TAR.part" "$KIT_GUEST_PREFIX_TAR"
PROVE
  local rc=0
  echo "[$(date +%T)] proving the emulated guest: a 32-bit program under Wine there" >&2
  KIT_GUEST_PREFIX_TAR="" kit_guest_run bash "$t/prove.sh" >&2 || rc=$?
  rm -rf "$t"
  if [ $rc != 0 ] || [ ! -f "$KIT_GUEST_PREFIX_TAR" ]; then
    [ $rc = 125 ] || echo "GUEST FAILURE: Wine in the guest did not run the proof programs (exit status $rc; what it printed is above)" >&2
    return 1
  fi
  echo "[$(date +%T)] the emulated guest runs 32-bit and 64-bit programs under Wine" >&2
}

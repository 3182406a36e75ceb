# host32.sh — sourced. Whether this host runs 32-bit code, asked of the kernel once per set-up.

# kit_read_probe PROBE — runs the built probe (tools/probe/host32.c) and sets HOST32=1|0 and, for
# 0, HOST32_WHY. Only the probe's own "no" — its child killed at the jump into the kernel's
# 32-bit segment while the 64-bit self-check went through — means the host runs no 32-bit code.
# Anything else (a probe that cannot run, from a noexec folder say, or fails its self-check)
# says nothing of the host: it is reported and the function returns 1, so set-up stops instead
# of quietly taking the smaller road.
kit_read_probe() {
  local probe=$1 out rc=0
  out=$("$probe" 2>&1) || rc=$?
  case "$rc:$out" in
    "0:yes") HOST32=1 HOST32_WHY="" ;;
    "1:no ("*")") HOST32=0 HOST32_WHY=${out#no (}; HOST32_WHY=${HOST32_WHY%)} ;;
    *)
      { echo "set-up cannot tell whether this host runs 32-bit code: the kernel probe $probe"
        case $rc in
          126) echo "could not be run (is its folder mounted noexec?): ${out:-no output}" ;;
          127) echo "was not found: ${out:-no output}" ;;
          *)   echo "ended with exit status $rc and printed: \"${out:-nothing}\"" ;;
        esac
        echo "Set-up stops here rather than guess (a wrong \"no\" would leave the shipped 32-bit programs untested)."; } >&2
      return 1 ;;
  esac
}

# kit_host32 CACHE_ROOT PROBE_SOURCE — builds the probe once (under a lock, into place by a
# rename, so set-ups side by side never run a half-written file) and reads it. KIT_SETUP_HOST32
# (0 or 1), when the caller already asked, is taken instead: the two halves of one set-up share
# one answer.
kit_host32() {
  local root=$1 source=$2
  case ${KIT_SETUP_HOST32:-} in
    0|1) HOST32=$KIT_SETUP_HOST32 HOST32_WHY=${KIT_SETUP_HOST32_WHY:-}; return 0 ;;
    "") ;;
    *) echo "KIT_SETUP_HOST32 must be 0 or 1, not \"$KIT_SETUP_HOST32\"" >&2; return 1 ;;
  esac
  local bin=$root/host32-$(sha256sum "$source" | cut -c1-16)
  if [ ! -x "$bin" ]; then
    kit_lock 5 "$root/.probe.lock" "the kernel probe"
    if [ ! -x "$bin" ]; then
      local cc_out
      if ! cc_out=$(gcc -O1 -o "$bin.$$" "$source" 2>&1); then
        { echo "set-up cannot build the kernel probe ($source) with gcc:"; echo "$cc_out" | tail -10; } >&2
        rm -f "$bin.$$"; exec 5>&-; return 1
      fi
      mv -f "$bin.$$" "$bin"
    fi
    exec 5>&-
  fi
  kit_read_probe "$bin"
}

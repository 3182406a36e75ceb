# prologue.sh — sourced by tools/test.sh, tools/test-suites.sh and tools/run.sh: the set-up the
# commands open with, so they cannot drift apart. The caller sets HERE (tools/), SRC (the clone)
# and B (the build root), then calls kit_prologue, which
#   1. asks the kernel once whether it runs 32-bit code (setup.sh probe) and hands that answer
#      to both halves of set-up;
#   2. starts set-up's Wine half in the background (the long one) and runs the libraries' half;
#   3. builds both trees (and installs them into dist/ when given "install") meanwhile;
#   4. waits for Wine, printing a progress line at least once a minute.
# It leaves KIT_DEPS, KIT_WINE, KIT_RUN32, KIT_ROAD (native, emulator or x86_64: how the shipped
# 32-bit images run) and on the emulator road KIT_GUEST and KIT_GUEST_PREFIX_TAR (exported), and
# WHY32 set. Whatever it started in the
# background ends when the command ends, early or not: Ctrl-C, a failed tree build, a kill.
# A caller that must run the shipped images sets KIT_NEEDS_SHIPPED=1 first: then a host that
# refuses 32-bit code and cannot make the guest stops the command at once, naming why, unless
# the x86_64 road was asked for (KIT_NO_32BIT=1).
source "$HERE/lib/proc.sh"
source "$HERE/lib/wine-env.sh"
trap kit_stop_spawned EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

kit_prologue() {
  local install=${1:-} probe
  kit_shipped_check
  mkdir -p "$B"
  probe=$(bash "$HERE/setup.sh" probe) || { echo "set-up failed: see above" >&2; exit 1; }
  kit_road_check "$(kit_answer "$probe" ROAD)" "$(kit_answer "$probe" WHY32)"
  local host32 host32_why
  host32=$(kit_answer "$probe" HOST32) host32_why=$(kit_answer "$probe" HOST32_WHY)
  KIT_CACHE=$(kit_answer "$probe" CACHE)
  # the road is chosen once, here, and both halves take it
  local shared=(env KIT_SETUP_HOST32="$host32" KIT_SETUP_HOST32_WHY="$host32_why"
                KIT_SETUP_ROAD="$(kit_answer "$probe" ROAD)" KIT_SETUP_WHY32="$(kit_answer "$probe" WHY32)")
  WINE_STATUS=$B/.setup-wine.status; rm -f "$WINE_STATUS"
  WINE_STARTED=$(date +%s)
  kit_spawn "${shared[@]}" KIT_SETUP_STATUS="$WINE_STATUS" bash "$HERE/setup.sh" wine > "$B/.setup-wine.out"
  WINE_SETUP=$KIT_LAST_SPAWNED
  local answer
  answer=$("${shared[@]}" bash "$HERE/setup.sh" deps) || { echo "set-up failed: the libraries (see above)" >&2; exit 1; }
  export KIT_DEPS KIT_WINE KIT_RUN32 KIT_ROAD KIT_GUEST KIT_GUEST_PREFIX_TAR
  KIT_DEPS=$(kit_answer "$answer" DEPS) KIT_WINE=$(kit_answer "$answer" WINE) KIT_RUN32=$(kit_answer "$answer" RUN32)
  KIT_ROAD=$(kit_answer "$answer" ROAD) KIT_GUEST=$(kit_answer "$answer" GUEST)
  WHY32=$(kit_answer "$answer" WHY32)
  kit_build_trees "$install"
  kit_wait_wine
}

# kit_run_bg COMMAND... — runs COMMAND in a process group of its own and waits for it: its exit
# status. A `wait` is cut short by a signal this shell traps, where a foreground command would
# hold the trap until it ended, so an interrupt (INT, TERM) ends the command at once: the trap's
# exit ends every spawned group (kit_stop_spawned), this one with them.
kit_run_bg() {
  kit_spawn "$@"
  wait "$KIT_LAST_SPAWNED"
}

# kit_shipped_check — KIT_SHIPPED, read the same by both commands: unset (each command's
# default), "emulator" (the shipped 32-bit images run in the emulated guest: the test command's
# smoke set, the main job) or "all" (that, and the test command runs the whole i686 suite
# there). Anything else is a typing error that would quietly run something else: refused.
kit_shipped_check() {
  case ${KIT_SHIPPED:-} in
    ""|emulator|all) ;;
    *) echo "KIT_SHIPPED=$KIT_SHIPPED is not a value it takes: \"emulator\" (the shipped 32-bit images run in the emulated guest: the test command's smoke set, the main job) or \"all\" (that, and the test command runs the whole i686 suite there)" >&2
       exit 2 ;;
  esac
}

# kit_road_check ROAD WHY32 — the shipped images may drop out only where the x86_64 road was
# asked for. On a host that refuses 32-bit code and cannot make the guest (its kernel's download
# failed, say), set-up answers with the x86_64 road; a command that must run the shipped images
# (KIT_NEEDS_SHIPPED=1, or KIT_SHIPPED set) stops there, before building anything.
kit_road_check() {
  local road=$1 why=$2
  [ "$road" = x86_64 ] || return 0
  if [ "${KIT_NO_32BIT:-0}" = 1 ]; then
    [ -z "${KIT_SHIPPED:-}" ] || { echo "KIT_SHIPPED=$KIT_SHIPPED asks for the shipped 32-bit images, KIT_NO_32BIT=1 for none: set one of them" >&2; exit 2; }
    return 0
  fi
  if [ "${KIT_NEEDS_SHIPPED:-0}" = 1 ] || [ -n "${KIT_SHIPPED:-}" ]; then
    echo "FAILED: the shipped 32-bit images cannot run here: $why. KIT_NO_32BIT=1 takes the x86_64 road instead (the 32-bit images checked statically, the x86_64 test builds run)." >&2
    exit 1
  fi
}

# kit_build_trees [install] — configures and builds both trees (x86_64 last), installing each
# into dist/ when asked.
kit_build_trees() {
  local A
  for A in i686 x86_64; do
    echo "[$(date +%T)] building the $A tree in $B/$A"
    bash "$HERE/configure.sh" $A "$B/$A"
    cmake --build "$B/$A" -j"${JOBS:-$(nproc)}"
    [ "${1:-}" != install ] || cmake --install "$B/$A" >/dev/null
  done
}

# kit_wine_progress — one line on set-up's Wine half: what it does, and while Wine compiles, how
# far it is (objects compiled of the whole make's).
kit_wine_progress() {
  local what; what=$(cat "$WINE_STATUS" 2>/dev/null || echo "starting")
  case $what in
    "building Wine"|"waiting for another set-up's Wine build")
      local log=$KIT_CACHE/wine-build.log scratch=$KIT_CACHE/wine-build phase
      phase=$(grep -E '^\[[0-9:]+\] ' "$log" 2>/dev/null | tail -1 | sed -E 's/^\[[0-9:]+\] //; s/ \(.*//')
      [ -z "$phase" ] || what="$what: $phase"
      if [[ $phase == make* ]] && [[ $phase != "make install"* ]] && [ -f "$scratch/make.log" ]; then
        local done total
        done=$(grep -cE ' -o [^ ]+\.o( |$)' "$scratch/make.log" 2>/dev/null || true)
        total=$(cat "$scratch/make.total" 2>/dev/null || true)
        if [ "${total:-0}" -gt 0 ] 2>/dev/null; then
          # the dry run's count is close, not exact; past it, make links and builds resources
          (( done <= total )) || done=$total
          what="$what, $done of $total objects ($(( done * 100 / total )) %)"
        else
          what="$what, $done objects so far"
        fi
        # after the compiles come the links and resources, which the count does not show
        local latest; latest=$(tail -1 "$scratch/make.log" 2>/dev/null | grep -oE ' -o [^ ]+' | head -1 | cut -c5-)
        [ -z "$latest" ] || what="$what; latest: $latest"
      fi ;;
  esac
  echo "$what"
}

# kit_wait_wine — waits for the Wine half, saying at least once a minute how it goes; on failure,
# its own message (the first error and the log that holds it) is already on the screen.
kit_wait_wine() {
  local last=0 now
  while kill -0 "$WINE_SETUP" 2>/dev/null; do
    now=$(date +%s)
    if (( now - last >= 60 )); then
      local e=$(( now - WINE_STARTED ))
      echo "[$(date +%T)] waiting for Wine's set-up, $((e / 60)) min $((e % 60)) s in: $(kit_wine_progress)"
      last=$now
    fi
    sleep 2
  done
  if ! wait "$WINE_SETUP"; then
    echo "Wine set-up failed (its message is above; logs in $KIT_CACHE): nothing can run under Wine" >&2
    exit 1
  fi
  local wine; wine=$(kit_answer "$(cat "$B/.setup-wine.out")" WINE)
  if [ "$wine" != "$KIT_WINE" ]; then
    echo "set-up's two halves named different Wines ($KIT_WINE, $wine)" >&2; exit 1
  fi
  KIT_GUEST_PREFIX_TAR=$(kit_answer "$(cat "$B/.setup-wine.out")" GUEST_PREFIX)
}


# proc.sh — sourced. Locks that say who holds them, background work that ends with its starter,
# and commands that say what failed in their own words.

# kit_lock FD FILE WHAT — takes an exclusive lock on FILE through descriptor FD (opened here for
# appending, so a waiting opener never empties it). When another process holds it, says so, with
# that process's id and command line, before waiting.
kit_lock() {
  local fd=$1 file=$2 what=$3
  eval "exec $fd>>\"\$file\""
  flock -n "$fd" && return 0
  echo "[$(date +%T)] waiting for $what: another set-up holds $file ($(kit_lock_holder "$file"))" >&2
  flock "$fd"
  echo "[$(date +%T)] $what: the lock is ours now" >&2
}

# kit_lock_holder FILE — "process N: its command line" for the holder of FILE's lock.
# /proc/locks names the process that took the lock; when that one has gone and a child that
# inherited the descriptor keeps the lock, the first process with FILE open is named instead.
kit_lock_holder() {
  local file=$1 ino pid="" p
  ino=$(stat -c %i "$file" 2>/dev/null) || { echo "process unknown"; return; }
  pid=$(awk -v ino="$ino" '$2 == "FLOCK" { n = split($6, a, ":"); if (a[n] == ino) { print $5; exit } }' /proc/locks 2>/dev/null)
  if [ -z "$pid" ] || [ ! -d "/proc/$pid" ]; then
    pid=""
    for p in /proc/[0-9]*; do
      [ "${p#/proc/}" = $$ ] && continue
      if ls -l "$p/fd" 2>/dev/null | grep -qF -- "-> $file"; then pid=${p#/proc/}; break; fi
    done
  fi
  [ -n "$pid" ] || { echo "process unknown"; return; }
  echo "process $pid: $(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | cut -c1-100)"
}

# Background work in process groups of their own: kit_spawn starts "$@" as the leader of a new
# session (so a terminal's Ctrl-C reaches only the starter, which then ends them all) and records
# it; kit_stop_spawned ends every recorded group that is still running (installed on EXIT by
# whoever spawns). Everything a set-up starts — make, compilers, apt — is in its group.
KIT_SPAWNED=()
kit_spawn() {
  setsid "$@" &
  KIT_SPAWNED+=($!)
  KIT_LAST_SPAWNED=$!
}
kit_stop_spawned() {
  local p left=()
  for p in "${KIT_SPAWNED[@]}"; do
    kill -0 "$p" 2>/dev/null || continue
    kill -TERM -- "-$p" 2>/dev/null && left+=("$p")
  done
  [ ${#left[@]} -gt 0 ] || return 0
  echo "[$(date +%T)] stopping the set-up started in the background (process groups ${left[*]})" >&2
  local i
  for i in $(seq 50); do
    local alive=0
    for p in "${left[@]}"; do kill -0 -- "-$p" 2>/dev/null && alive=1; done
    [ $alive = 1 ] || return 0
    sleep 0.2
  done
  for p in "${left[@]}"; do kill -KILL -- "-$p" 2>/dev/null || true; done
}

# kit_try WHAT COMMAND... — runs the command with its output kept aside; on failure says
# "set-up failed: WHAT", the command's exit status and the end of what it printed, and returns
# the status. On success prints nothing.
kit_try() {
  local what=$1; shift
  local log; log=$(mktemp /tmp/kit-step.XXXXXX)
  local rc=0
  "$@" > "$log" 2>&1 || rc=$?
  if [ $rc != 0 ]; then
    { echo "set-up failed: $what (exit status $rc). What it printed, last lines:"
      tail -15 "$log" | sed 's/^/  | /'; } >&2
  fi
  rm -f "$log"
  return $rc
}

# kit_answer TEXT NAME — the value of NAME=... in set-up's answer TEXT (tools/setup.sh prints it
# last, a NAME=value per line); the one reader of it.
kit_answer() { sed -n "s/^$2=//p" <<<"$1" | tail -1; }

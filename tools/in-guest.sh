#!/bin/bash
# in-guest.sh COMMAND [ARGS...] — runs one command in the emulated guest that runs the shipped
# 32-bit images where this host's kernel refuses 32-bit code (tools/lib/guest.sh): the host's
# root shared at the same paths, the kit's Wine (with a booted prefix to copy) and Xvfb there.
# The command runs as root from the current folder with a clean environment plus the kit's own
# variables (KIT_*, JOBS, WINEDEBUG, QZ_*); its output is shown as it comes and its exit status is
# this script's. A guest that fails on its own (boot, mount, Wine) ends this with status 125 and
# says why. Set-up makes the guest the first time (tools/setup.sh). An interrupt (Ctrl-C, TERM)
# ends the guest and set-up within seconds.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: in-guest.sh COMMAND [ARGS...]" >&2; exit 2; }
source "$HERE/lib/proc.sh"
source "$HERE/lib/guest.sh"
OUTF=""
trap 'kit_stop_spawned; [ -z "$OUTF" ] || rm -f "$OUTF"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
OUTF=$(mktemp /tmp/kit-in-guest.XXXXXX) || { echo "in-guest.sh: mktemp failed" >&2; exit 125; }
# set-up in the background: its wait, unlike a foreground command's, gives way to an interrupt,
# and the EXIT trap then ends it (making and proving the guest takes minutes the first time)
kit_spawn bash "$HERE/setup.sh" wine > "$OUTF"
rc=0; wait "$KIT_LAST_SPAWNED" || rc=$?
[ $rc = 0 ] || { echo "in-guest.sh: set-up failed (see above)" >&2; exit 125; }
OUT=$(cat "$OUTF")
GUEST_DIR=$(kit_answer "$OUT" GUEST)
export KIT_GUEST_PREFIX_TAR; KIT_GUEST_PREFIX_TAR=$(kit_answer "$OUT" GUEST_PREFIX)
export KIT_WINE; KIT_WINE=$(kit_answer "$OUT" WINE)
[ -n "$GUEST_DIR" ] || { echo "in-guest.sh: this host has no emulated guest: $(kit_answer "$OUT" WHY32)" >&2; exit 125; }
rc=0; kit_guest_run "$@" || rc=$?
exit $rc

#!/bin/bash
# run_without_dac_override.sh PREFIX WINE_LOADER WINE_RUN PROGRAM [ARGS...]
# Runs a Windows test program under Wine without the capability to override file permissions,
# so that a read-only file refuses to be opened for writing as it does for a user: Wine keeps
# the read-only attribute in the file's Unix write bits, which root otherwise ignores. Wine opens
# files in its server, so the program gets a prefix of its own (PREFIX), whose server is started
# from here without the capability too; a server of another prefix would still have it.
# Exits 77 (skipped) where the capability cannot be dropped.
set -u
PREFIX=$1 WINE_LOADER=$2 WINE_RUN=$3
shift 3
WINESERVER=$(dirname "$WINE_LOADER")/wineserver
DROP=(setpriv --bounding-set -dac_override,-dac_read_search --)

probe=$(mktemp -d)
: > "$probe/read-only"
chmod a-w "$probe/read-only"
if ! command -v setpriv >/dev/null || "${DROP[@]}" sh -c "echo x >> '$probe/read-only'" 2>/dev/null; then
  rm -rf "$probe"
  echo "a read-only file still opens for writing without CAP_DAC_OVERRIDE here: skipped"
  exit 77
fi
rm -rf "$probe"

export WINEPREFIX=$PREFIX QZ_READ_ONLY_REQUIRED=1
"$WINESERVER" -k 2>/dev/null   # a server left by an earlier run may hold the capability
"$WINESERVER" -w 2>/dev/null
rc=0
"${DROP[@]}" "$WINE_RUN" "$@" || rc=$?
"$WINESERVER" -k 2>/dev/null
exit $rc

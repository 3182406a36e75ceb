#!/bin/bash
# run.sh — set up a fresh Debian 12 machine if needed, build the kit into dist/ (dist/win32:
# the 32-bit programs and Lorvex.dll; dist/win64: Lorvex64.dll) and run its main job under
# Wine 64: a library end and a player process exchanging messages over the session pipes;
# the launcher installing a waiting update on a sample installation and starting the game.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}
export KIT_DEPS=$(bash "$HERE/setup.sh" | sed -n 's/^DEPS=//p')
for A in i686 x86_64; do
  bash "$HERE/configure.sh" $A "$B/$A"
  cmake --build "$B/$A" -j"$(nproc)"
  cmake --install "$B/$A" >/dev/null
done
echo "=== dist/"
mkdir -p "$SRC/dist/win32" "$SRC/dist/win64"; (cd "$SRC/dist" && find . -type f | sort)
export WINEPREFIX=$B/x86_64/wineprefix WINEDEBUG=-all,err+module WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$WINEPREFIX/system.reg" ] || /usr/lib/wine/wine64 wineboot -u >/dev/null 2>&1
run() { xvfb-run -a /usr/lib/wine/wine64 "$@"; }
echo "=== pipe session: library end <-> player process"
run "$B/x86_64/bin/ipc_demo.exe"
echo "=== launcher: sample installation with an update waiting in Documents\\subver"
D="$B/x86_64/launcher demo"; rm -rf "$D"; mkdir -p "$D/Documents/subver" "$D/Documents/pkres/EF" "$D/HashRes"
cp "$B/x86_64/bin/qzLauncher.exe" "$B/x86_64/bin/qzmain.exe" "$D/"   # qzmain.exe: stand-in game
printf 'd3d' > "$D/D3DCompiler_43.dll"; printf 'dbghelp' > "$D/qzdbghelp.dll"
printf '1.0.0\n' > "$D/version.ini"; printf 'installed 1.0.0\n' > "$D/config.dat"
printf '1.0.1\nconfig.dat 1.0.1 -\n' > "$D/Documents/subver/version.ini"
printf 'downloaded 1.0.1\n' > "$D/Documents/subver/config.dat"; printf 'base' > "$D/Documents/pkres/EF/33EF2F"
run "$D/qzLauncher.exe"
for i in $(seq 100); do [ -s "$D/qzmain.log" ] && break; sleep 0.1; done
echo "version.ini: $(head -1 "$D/version.ini" | tr -d '\r')   config.dat: $(cat "$D/config.dat")"
echo "dbghelp.dll restored: $([ -f "$D/dbghelp.dll" ] && echo yes || echo no)   HashRes seeded: $(cd "$D/HashRes" && find . -type f | sort | tr '\n' ' ')"
echo "game started as: $(cut -d' ' -f2- "$D/qzmain.log")"
echo "=== player client: the test game plays through Lorvex64.dll and prints what it received"
(cd "$SRC/tests/player_client" && run "$B/x86_64/bin/lorvex_e2e/test_game.exe" demo.script)
echo "=== video player: a short clip through the test game, Lorvex64.dll, Quellam.exe and the stand-in Fennox.dll"
V="$B/x86_64/quellam_demo"; rm -rf "$V"; mkdir -p "$V/frames"
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
export FENNOX_CALL_LOG=$(winpath "$V/fennox_calls.log")   # every call Quellam makes into Fennox
G="$B/x86_64/bin/quellam_e2e"
(cd "$SRC/tests/video_player" && run "$G/test_game.exe" demo.script) > "$V/game.log"
grep -v '^frame ' "$V/game.log" | tr -d '\r'
echo "frames received: $(grep -c '^frame ' "$V/game.log"), of size $(grep -m1 '^frame ' "$V/game.log" | cut -d' ' -f2)"
echo "--- calls into Fennox (\"#N\": the N-th open; \"@\": the calling thread)"
tr -d '\r' < "$V/fennox_calls.log"
echo "--- a few received frames saved as pictures"
run "$G/clip_game.exe" "fennox:clip?frames=60&width=320&height=180&fps=30" "$(winpath "$V/frames")" 4 15 | tr -d '\r'
echo "pictures in $V/frames: $(cd "$V/frames" && ls | tr '\n' ' ')"
unset FENNOX_CALL_LOG

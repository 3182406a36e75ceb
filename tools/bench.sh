#!/bin/bash
# bench.sh — runs the benchmark programs of the x86_64 build under the tree's Wine and prints
# their tables. Build first (tools/test.sh or tools/run.sh). Speed is measured here, never in tests.
set -uo pipefail
HERE=$(cd "$(dirname "$0")" && pwd); SRC=$(cd "$HERE/.." && pwd)
B=${KIT_BUILD:-$SRC/build}/x86_64
WINE_LOADER=$(sed -n 's/^KIT_WINE_LOADER:INTERNAL=//p' "$B/CMakeCache.txt")
source "$HERE/lib/wine-env.sh"
kit_wine_env "$(sed -n 's/^KIT_WINE_PREFIX:INTERNAL=//p' "$B/CMakeCache.txt")"
bash "$SRC/cmake/wine-prefix.sh" "$WINE_LOADER"
W() { "$WINE_LOADER" "$@"; }

echo "=== session pipes (bench_ipc)"
W "$B/bin/bench_ipc.exe"

if [ -x "$B/bin/bench_launcher_core.exe" ]; then
  echo "=== launcher core: MD5 of 256 MiB beside md5sum; backup + replace beside a plain copy"
  T=$(mktemp -d /tmp/bench_launcher_core.XXXXXX)
  head -c $((256 * 1024 * 1024)) /dev/urandom > "$T/big.bin"
  winpath() { echo "Z:${1//\//\\}"; }
  W "$B/bin/bench_launcher_core.exe" md5 "$(winpath "$T/big.bin")"
  S=$(date +%s.%N); SUM=$(md5sum "$T/big.bin" | cut -d' ' -f1); E=$(date +%s.%N)
  awk -v s="$S" -v e="$E" -v h="$SUM" 'BEGIN { printf "md5sum      %s  256 MiB in %.2f s = %.0f MiB/s\n", h, e - s, 256 / (e - s) }'
  W "$B/bin/bench_launcher_core.exe" swap "$(winpath "$T/swap")"
  rm -rf "$T"
fi

if [ -f "$B/bin/lorvex_bench/bench_lorvex.exe" ]; then
  echo "=== player client frames: player WriteFrame -> Lorvex64.dll -> game OnVideoFrame (bench_lorvex)"
  W "$B/bin/lorvex_bench/bench_lorvex.exe"
fi

if [ -f "$B/bin/frame_writer_bench.exe" ]; then
  echo "=== frame writer: player WriteFrame into FrameMemory beside a plain memcpy (frame_writer_bench)"
  W "$B/bin/frame_writer_bench.exe"
fi

if [ -f "$B/bin/live_worker_bench.exe" ]; then
  echo "=== live player worker: 100,000 async calls from a second thread beside a mutex + condition-variable queue (live_worker_bench)"
  W "$B/bin/live_worker_bench.exe"
fi

if [ -f "$B/bin/tcp_client_bench.exe" ]; then
  echo "=== control link TCP client: 256 MiB client to client with RC4 beside raw sockets; RC4 step beside a plain loop (tcp_client_bench)"
  W "$B/bin/tcp_client_bench.exe"
fi

if [ -x "$B/bin/bench_patch_engine.exe" ]; then
  echo "=== patch engine: unzip of a 100+ MiB archive beside Info-ZIP unzip; 256 MiB loopback download beside curl"
  T=$(mktemp -d /tmp/bench_patch_engine.XXXXXX)
  winpath() { echo "Z:${1//\//\\}"; }
  python3 - "$T/patch.zip" <<'PY'
import os, random, sys, zipfile
random.seed(7)
words = [bytes(random.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(random.randint(2, 9))) for _ in range(4000)]
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(1800):  # game data: half compressible text, half incompressible blobs
        folder = "res/%02X/" % (i % 64)
        if i == 0:
            z.writestr("res/", b"")
        if i < 64:
            z.writestr(folder, b"")  # folder entries, as patch archives carry them
        if i % 2:
            data = os.urandom(random.randint(16, 96) * 1024)
        else:
            data = b" ".join(random.choice(words) for _ in range(random.randint(3000, 20000)))
        z.writestr(folder + "%06X.dat" % i, data)
PY
  # Each side starts with no dirty pages of the step before: writeback would slow whoever comes next.
  sync; W "$B/bin/bench_patch_engine.exe" unzip "$(winpath "$T/patch.zip")" "$(winpath "$T/engine")"
  sync; S=$(date +%s.%N); unzip -q -o "$T/patch.zip" -d "$T/infozip"; E=$(date +%s.%N)
  BYTES=$(du -sb "$T/infozip" | cut -f1)
  awk -v s="$S" -v e="$E" -v b="$BYTES" 'BEGIN { m = b / 1048576; printf "%-22s %8.1f MiB in %6.2f s = %7.1f MiB/s\n", "Info-ZIP unzip", m, e - s, m / (e - s) }'
  mkdir -p "$T/server/files"; head -c $((256 * 1024 * 1024)) /dev/urandom > "$T/server/files/big.bin"
  python3 "$SRC/tests/launcher/update_server.py" "$T/server" --lifetime 300 &
  for i in $(seq 100); do [ -s "$T/server/port.txt" ] && break; sleep 0.1; done
  URL="http://127.0.0.1:$(cut -d' ' -f1 "$T/server/port.txt")/big.bin"
  sync; W "$B/bin/bench_patch_engine.exe" download "$URL" "$(winpath "$T/install")"
  sync; S=$(date +%s.%N); curl -s -o "$T/curl.bin" "$URL"; E=$(date +%s.%N)
  awk -v s="$S" -v e="$E" 'BEGIN { printf "%-22s %8.1f MiB in %6.2f s = %7.1f MiB/s\n", "curl command line", 256, e - s, 256 / (e - s) }'
  curl -s "${URL%big.bin}_quit" >/dev/null; wait
  rm -rf "$T"
fi

if [ -f "$B/bin/live_session_bench/bench_live_session.exe" ]; then
  echo "=== live session: 1920x1080 frames and decoder events through LorvexApp.exe and Lorvex64.dll beside two plain copies (bench_live_session)"
  T=$(mktemp -d /tmp/bench_live_session.XXXXXX)
  cat > "$T/routes.json" <<'JSON'
{"/video_play_url/901": {"json": {"cdn_sel": "ws", "cdn_list": ["ws"],
  "videourl": "zelnik:live?frames=300&width=1920&height=1080&fps=1000"}},
 "/video_play_url/902": {"json": {"cdn_sel": "ws", "cdn_list": ["ws"],
  "videourl": "zelnik:live?frames=0&burst=5000"}}}
JSON
  python3 "$SRC/tests/live_player/webservice_fake.py" "$T" --lifetime 300 >/dev/null 2>&1 &
  for i in $(seq 100); do [ -s "$T/port.txt" ] && break; sleep 0.1; done
  P=$(cut -d' ' -f1 "$T/port.txt")
  W "$B/bin/live_session_bench/bench_live_session.exe" "$P"
  curl -s "http://127.0.0.1:$P/__quit" >/dev/null; wait
  rm -rf "$T"
fi

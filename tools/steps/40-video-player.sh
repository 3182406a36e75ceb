# Main job step: a short clip through the test game, the client library, Quellam and Fennox.
echo "=== video player: a short clip through the test game, Lorvex64.dll, Quellam.exe and the stand-in Fennox.dll"
V="$OUT/quellam_demo"; rm -rf "$V"; mkdir -p "$V/frames"
export FENNOX_CALL_LOG=$(winpath "$V/fennox_calls.log")   # every call Quellam makes into Fennox
G="$BIN/quellam_e2e"
(cd "$SRC/tests/video_player" && run "$G/test_game.exe" demo.script) > "$V/game.log"
grep -v '^frame ' "$V/game.log" | tr -d '\r'
echo "frames received: $(grep -c '^frame ' "$V/game.log"), of size $(grep -m1 '^frame ' "$V/game.log" | cut -d' ' -f2)"
echo "--- calls into Fennox (\"#N\": the N-th open; \"@\": the calling thread)"
tr -d '\r' < "$V/fennox_calls.log"
echo "--- a few received frames saved as pictures"
run "$G/clip_game.exe" "fennox:clip?frames=60&width=320&height=180&fps=30" "$(winpath "$V/frames")" 4 15 | tr -d '\r'
echo "pictures in $V/frames: $(cd "$V/frames" && ls | tr '\n' ' ')"
unset FENNOX_CALL_LOG

# Main job step: a short clip through the test game, the shipped client library, the shipped
# Quellam.exe and the stand-in Fennox.dll; then the same through a 64-bit game and the shipped
# Lorvex64.dll, which starts the same 32-bit Quellam.exe, as in an installation.
step "video player: a short clip through the $BITS-bit test game, $(image "$LORVEX"), $(image Quellam.exe) and the stand-in Fennox.dll"
V="$OUT/quellam_demo"; rm -rf "$V"; mkdir -p "$V/frames" "$V/game32" "$V/game64"
cp "$BIN/quellam_e2e/test_game.exe" "$BIN/quellam_e2e/clip_game.exe" "$APPS/$LORVEX" "$V/game32/"
cp "$BIN64/quellam_e2e/test_game.exe" "$APPS64/Lorvex64.dll" "$V/game64/"
for g in game32 game64; do cp "$APPS/Quellam.exe" "$BIN/Fennox.dll" "$V/$g/"; done
export FENNOX_CALL_LOG=$(winpath "$V/fennox_calls.log")   # every call Quellam makes into Fennox
(cd "$SRC/tests/video_player" && run "$V/game32/test_game.exe" demo.script) > "$V/game.log"
grep -v '^frame ' "$V/game.log" | tr -d '\r'
echo "frames received: $(grep -c '^frame ' "$V/game.log"), of size $(grep -m1 '^frame ' "$V/game.log" | cut -d' ' -f2)"
echo "--- calls into Fennox (\"#N\": the N-th open; \"@\": the calling thread)"
tr -d '\r' < "$V/fennox_calls.log"
echo "--- the same clip through a 64-bit test game and the shipped Lorvex64.dll, with $(image Quellam.exe)"
rm -f "$V/fennox_calls.log"
(cd "$SRC/tests/video_player" && run "$V/game64/test_game.exe" demo.script) > "$V/game64.log"
same() { cmp -s <(grep "^$1" "$V/game.log" | tr -d '\r' | sed 's/ seq=.*//') <(grep "^$1" "$V/game64.log" | tr -d '\r' | sed 's/ seq=.*//') && echo "the same as the 32-bit game's" || echo "NOT the same as the 32-bit game's"; }
echo "events: $(grep -c '^message ' "$V/game64.log"), $(same message)"
echo "frames: $(grep -c '^frame ' "$V/game64.log") of size $(grep -m1 '^frame ' "$V/game64.log" | cut -d' ' -f2)"
echo "released: $(grep -c '^released' "$V/game64.log")"
echo "--- a few received frames saved as pictures"
run "$V/game32/clip_game.exe" "fennox:clip?frames=60&width=320&height=180&fps=30" "$(winpath "$V/frames")" 4 15 | tr -d '\r'
echo "pictures in $V/frames: $(cd "$V/frames" && ls | tr '\n' ' ')"
unset FENNOX_CALL_LOG

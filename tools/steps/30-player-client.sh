# Main job step: the test game plays through the shipped client library and prints what it
# received; the framework's test player stands in for both player programs.
step "player client: the $BITS-bit test game plays through $(image "$LORVEX") and prints what it received"
PC="$OUT/player_client_demo"; rm -rf "$PC"; mkdir -p "$PC"
cp "$BIN/lorvex_e2e/test_game.exe" "$APPS/$LORVEX" "$PC/"
cp "$BIN/lorvex_e2e/LorvexApp.exe" "$PC/LorvexApp.exe"; cp "$BIN/lorvex_e2e/Quellam.exe" "$PC/Quellam.exe"
(cd "$SRC/tests/player_client" && run "$PC/test_game.exe" demo.script)

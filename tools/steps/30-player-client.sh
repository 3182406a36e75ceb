# Main job step: the test game plays through the client library and prints what it received.
echo "=== player client: the test game plays through Lorvex64.dll and prints what it received"
(cd "$SRC/tests/player_client" && run "$BIN/lorvex_e2e/test_game.exe" demo.script)

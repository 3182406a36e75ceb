# Main job step: a library end and a player process exchange messages over a session's pipes.
step "pipe session: library end <-> player process"
run "$BIN/ipc_demo.exe"

# Main job step: a library end and a player process exchange messages over a session's pipes.
step "pipe session: library end <-> player process (the $BITS-bit ipc_demo.exe)"
run "$BIN/ipc_demo.exe"

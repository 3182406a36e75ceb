# Main job step: qzLauncher on a sample installation with an update waiting.
step "launcher: $(image qzLauncher.exe) on a sample installation with an update waiting in Documents\\subver"
D="$OUT/launcher demo"; rm -rf "$D"; mkdir -p "$D/Documents/subver" "$D/Documents/pkres/EF" "$D/HashRes"
cp "$APPS/qzLauncher.exe" "$BIN/qzmain.exe" "$D/"   # qzmain.exe: stand-in game
printf 'd3d' > "$D/D3DCompiler_43.dll"; printf 'dbghelp' > "$D/qzdbghelp.dll"
printf '1.0.0\n' > "$D/version.ini"; printf 'installed 1.0.0\n' > "$D/config.dat"
printf '1.0.1\nconfig.dat 1.0.1 -\n' > "$D/Documents/subver/version.ini"
printf 'downloaded 1.0.1\n' > "$D/Documents/subver/config.dat"; printf 'base' > "$D/Documents/pkres/EF/33EF2F"
run "$D/qzLauncher.exe"
for i in $(seq 100); do [ -s "$D/qzmain.log" ] && break; sleep 0.1; done
echo "version.ini: $(head -1 "$D/version.ini" | tr -d '\r')   config.dat: $(cat "$D/config.dat")"
echo "dbghelp.dll restored: $([ -f "$D/dbghelp.dll" ] && echo yes || echo no)   HashRes seeded: $(cd "$D/HashRes" && find . -type f | sort | tr '\n' ' ')"
echo "game started as: $(cut -d' ' -f2- "$D/qzmain.log")"

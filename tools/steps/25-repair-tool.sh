# Main job step: QzWebHelper repairs a sample installation from a loopback update server.
step "repair tool: $(image QzWebHelper.exe) repairs a sample installation from a loopback update server"
R="$OUT/repair demo"; S="$OUT/repair_server"; rm -rf "$R" "$S" "$S.url"; mkdir -p "$R/Documents/pkres" "$R/Documents/subver" "$S"
cp "$APPS/QzWebHelper.exe" "$BIN/qzmain.exe" "$R/"   # qzmain.exe: stand-in game
printf '1.0.0\n' > "$R/version.ini"; printf '1.0.0' > "$R/findownload.dat"; printf 'client 1.0.0\n' > "$R/client.dat"
printf 'old data\n' > "$R/Documents/pkres/old.dat"; printf 'sub\n' > "$R/Documents/subver/s.dat"
# Two patch archives, served as ZIP files built from these folders; the newer one wins where
# both carry a file and brings the client file of 1.1.0.
mkdir -p "$S/p105.zip.d/pkres" "$S/p110.zip.d/pkres"
printf 'from 1.0.5\n' > "$S/p105.zip.d/pkres/shared.dat"; printf '1.0.5\n' > "$S/p105.zip.d/pkres/only105.dat"
printf 'from 1.1.0\n' > "$S/p110.zip.d/pkres/shared.dat"; printf 'client 1.1.0\n' > "$S/p110.zip.d/pkres/client.dat"
printf '1.1.0\nclient.dat 1.1.0 x\n' > "$S/p110.zip.d/pkres/version.ini"
head -c 3000000 /dev/urandom > "$S/p110.zip.d/pkres/big.dat"; printf '3' > "$S/p110.zip.slow"   # 3 s: time for a picture
# The server listens on the built-in base URL's port, so the shipped images (which read no
# environment) find it too; the test builds are pointed at it through QZ_UPDATE_BASE_URL.
python3 "$SRC/tests/repair_tool/update_server.py" "$S" --serve "$S.url" 8639 & SERVER=$!
for i in $(seq 100); do [ -s "$S.url" ] && break; sleep 0.1; done
BASE=$(cat "$S.url")
printf '#name demo\n1.0.5 %sp105.zip 100 a b\n1.1.0 %sp110.zip 3000000 a b\n' "$BASE" "$BASE" > "$S/qz_patchlist_win32.2"
bash "$SRC/cmake/wine-prefix.sh" "$WINE"    # Chinese fonts for the dialog and its picture
"$(dirname "$WINE")/wineserver" -w 2>/dev/null || true   # no server left bound to an earlier display
# The tool and the probe that clicks through it share one display. Bounded: a Wine that hangs
# fails the step instead of stopping the main job.
QZ_UPDATE_BASE_URL=$BASE timeout $((300 * ${KIT_SLOW:-1})) xvfb-run -a -s "$KIT_XVFB_SCREEN" bash -c '
  "$0" "$1" & tool=$!
  "$0" "$2" --shot "$3"; rc=$?
  wait $tool; timeout 60 "$(dirname "$0")/wineserver" -w; exit $rc' "$WINE" "$R/QzWebHelper.exe" "$BIN/repair_probe.exe" "$(winpath "$OUT/repair_dialog.png")" | tr -d '\r'
kill $SERVER 2>/dev/null || true
echo "--- requests the update server answered"
cat "$S/requests.log"
echo "--- the installation after the repair"
(cd "$R" && find . -type f ! -name '*.exe' ! -name qzmain.log | sort | while read -r f; do
  [ "$f" = ./Documents/pkres/big.dat ] && { echo "$f ($(stat -c %s "$f") bytes)"; continue; }
  echo "$f: $(head -c 60 "$f" | tr '\r\n' '  ')"; done)
echo "TmpPatch left behind: $([ -e "$R/TmpPatch" ] && echo yes || echo no)"
for i in $(seq 100); do [ -s "$R/qzmain.log" ] && break; sleep 0.1; done
echo "game started as: $(cut -d' ' -f2- "$R/qzmain.log")"
echo "picture of the dialog mid-repair: $OUT/repair_dialog.png"

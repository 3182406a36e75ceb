# Main job step: the patch engine's steps, as the repair worker runs them, against a loopback
# update server: list, selection, downloads, full package, unpacking and merging.
step "patch engine (the $BITS-bit patch_driver.exe): list, downloads, full package, unpack and merge from a loopback update server"
P="$OUT/patch demo"; S="$OUT/patch_server"; rm -rf "$P" "$S"; mkdir -p "$P" "$S/files/p"
printf '1.4.2' > "$P/findownload.dat"
python3 - "$S/files/p" <<'PY'
import os, sys, zipfile
def archive(name, entries):
    with zipfile.ZipFile(os.path.join(sys.argv[1], name), "w", zipfile.ZIP_DEFLATED) as z:
        for entry, text in entries:
            z.writestr(entry, text)
archive("1.4.3.zip", [("pkres/", ""), ("pkres/shared.dat", "from 1.4.3\n"), ("pkres/only143.dat", "1.4.3\n")])
archive("1.5.0.zip", [("pkres/", ""), ("pkres/shared.dat", "from 1.5.0\n")])
archive("patch1.5.1.qz.all.win32", [("subver/", ""), ("subver/version.ini", "1.5.0\n")])
PY
python3 "$SRC/tests/launcher/update_server.py" "$S" --lifetime 120 &
for i in $(seq 100); do [ -s "$S/port.txt" ] && break; sleep 0.1; done
BASE="http://127.0.0.1:$(cut -d' ' -f1 "$S/port.txt")/"
printf '#name demo\n1.4.2 %sp/1.4.2.zip 1 a\n1.5.0 %sp/1.5.0.zip 1 a\n1.4.3 %sp/1.4.3.zip 1 a\n' \
  "$BASE" "$BASE" "$BASE" > "$S/files/qz_patchlist_win32.2"
QZ_UPDATE_BASE_URL=$BASE run "$BIN/patch_driver.exe" "$(winpath "$P")\\" fetch newer reset download unpack merge
echo "--- what the engine reported (msg <WM_USER+n> <wParam>: the dialog's progress messages)"
uniq -c "$P/driver.log" | sed 's/^ *\([0-9]*\) \(msg .*\)/\2  (x\1)/; s/^ *1 //; s/^ *[0-9]* \([^m].*\)/\1/'
echo "--- requests the update server answered"
cat "$S/requests.log"
curl -s "${BASE}_quit" >/dev/null; wait
echo "--- TmpPatch\\All after the merge (newer patches win, the full package last)"
(cd "$P/TmpPatch/All" && find . -type f | sort | while read -r f; do echo "$f: $(tr -d '\r\n' < "$f")"; done)

# Main job step: a live stream through the test game, the client library, LorvexApp.exe, the
# loopback web-service stand-in and the stand-in decoder, steered with the game's commands.
step "live player: the $BITS-bit test game plays a live stream through $(image "$LORVEX") and $(image LorvexApp.exe) against the web-service stand-in and the stand-in zelnik.dll"
L="$OUT/live_demo"; rm -rf "$L"; mkdir -p "$L/game" "$L/frames" "$L/service"
G="$BIN/live_e2e"
cp "$G/test_game.exe" "$G/live_picture_game.exe" "$APPS/$LORVEX" "$G/zelnik.dll" "$G/drovane.dll" "$L/game/"
cp "$APPS/LorvexApp.exe" "$L/game/"
cat > "$L/service/routes.json" <<'JSON'
{"/video_play_url/*": {"json": {"cdn_sel": "ws", "cdn_list": ["ws"], "vbrname_list": ["hd", "sd"],
  "vbrname_sel": "hd", "multiplyIpReq": 1,
  "videourl": "zelnik:live?frames=100000&width=320&height=180&fps=30&buffering=0,50,100"}},
 "/picenhparam": {"json": {"use_dxva": 0, "pic_enh_stage_4": {"UsmSharpen": {"enable": 1, "level": 5}}}}}
JSON
python3 "$SRC/tests/live_player/webservice_fake.py" "$L/service" --lifetime 300 >/dev/null 2>&1 &
for _ in $(seq 1 100); do [ -f "$L/service/port.txt" ] && break; sleep 0.1; done
P=$(cut -d' ' -f1 "$L/service/port.txt")
PLAYURL="http://127.0.0.1/live?file=31&host=127.0.0.1%3A$P&query=http%3A%2F%2F127.0.0.1%3A$P%2Fquery"
cat > "$L/game/live.script" <<SCRIPT
create
invoke SetInitStatus {"volume":0.8}
play_live_url $PLAYURL|pcsdk||||hd||pc|0
wait_message "value":100
wait_frames 20
set_volume 0.5
set_vbr sd
wait_message "value":100
refresh
wait_message "value":100
wait_frames 60
stop
wait_players 0
release
wait_released
SCRIPT
export ZELNIK_CALL_LOG=$(winpath "$L/zelnik_calls.log")   # every call LorvexApp makes into the decoder
run "$L/game/test_game.exe" "$(winpath "$L/game/live.script")" "$(winpath "$L/game.log")" > /dev/null || true
echo "--- what the game received (frames counted below)"
tr -d '\r' < "$L/game.log" | grep -v '^frame ' | grep -v '"showLiveInfo"'
echo "frames received: $(grep -c '^frame ' "$L/game.log"), of size $(grep -m1 '^frame ' "$L/game.log" | cut -d' ' -f2)"
echo "--- requests the web-service stand-in answered"
cat "$L/service/requests.log"
echo "--- calls into the decoder (\"#N\": the N-th open; \"@\": the calling thread)"
tr -d '\r' < "$L/zelnik_calls.log" | sed 's/ logdir=[^ ]* outdir=[^ ]*//'
echo "--- a few received frames saved as pictures"
rm -f "$L/zelnik_calls.log"
run "$L/game/live_picture_game.exe" "$PLAYURL" "$(winpath "$L/frames")" 4 15 | tr -d '\r' | grep -v '"showLiveInfo"'
unset ZELNIK_CALL_LOG
python3 -c "import sys, urllib.request; urllib.request.urlopen('http://127.0.0.1:%s/__quit' % sys.argv[1], timeout=10)" "$P" || true
echo "pictures in $L/frames: $(cd "$L/frames" && ls | tr '\n' ' ')"

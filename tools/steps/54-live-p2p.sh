# Main job step: a live stream through the peer-to-peer road. The play-URL answer selects the
# CDN "rk": LorvexApp.exe subscribes the stream address at the stand-in P2P library, which
# announces two streams and sends frames of both; the stand-in decoder, opened in pull mode,
# shows the current stream's. Then the layer reports a network error and the session moves
# to the CDN "ws" without a load error.
step "live P2P: the $BITS-bit stand-in live game plays through $(image "$LORVEX") and $(image LorvexApp.exe); the P2P layer feeds the decoder, then a network error moves to the next CDN"
L="$OUT/live_p2p"; rm -rf "$L"; mkdir -p "$L/game" "$L/frames" "$L/service"
G="$BIN/live_session_e2e"
cp "$G/session_game.exe" "$G"/*.dll "$L/game/"
rm -f "$L/game/LorvexApp.exe"; cp "$APPS/LorvexApp.exe" "$APPS/$LORVEX" "$L/game/"   # what ships
cat > "$L/service/routes.json" <<'JSON'
{"/video_play_url/730": {"json": {"subId": 730, "vbrname_list": ["hd", "sd"], "vbr_sel": 1},
  "by_cdn": {
    "rk": {"vbrname_sel": "rk-hd", "videourl": "rtmp://127.0.0.1/live/p730.flv?anchor=730&frames=60&fps=25&other=20&server=127.0.0.9:1935&notify=1"},
    "ws": {"vbrname_sel": "ws-hd", "videourl": "zelnik:live?frames=50&fps=25"}}}}
JSON
python3 "$SRC/tests/live_player/webservice_fake.py" "$L/service" --lifetime 300 >/dev/null 2>&1 &
for _ in $(seq 1 100); do [ -f "$L/service/port.txt" ] && break; sleep 0.1; done
P=$(cut -d' ' -f1 "$L/service/port.txt")
# Both stand-ins append every call LorvexApp makes into them to one log, in order.
export ZELNIK_CALL_LOG=$(winpath "$L/stream_calls.log") DROVANE_CALL_LOG=$(winpath "$L/stream_calls.log")
run "$L/game/session_game.exe" "$(winpath "$L/game.log")" \
    "http://127.0.0.1/live?file=730&host=127.0.0.1%3A$P&query=http%3A%2F%2F127.0.0.1%3A$P%2Fquery" \
    100 50 "$(winpath "$L/frames")" 4 30 > /dev/null || true
unset ZELNIK_CALL_LOG DROVANE_CALL_LOG
python3 -c "import sys, urllib.request; urllib.request.urlopen('http://127.0.0.1:%s/__quit' % sys.argv[1], timeout=10)" "$P" || true
echo "--- play-URL requests (the second asks for the next CDN after the P2P network error)"
grep 'video_play_url/730' "$L/service/requests.log"
echo "--- calls into the P2P library and the decoder, but frames and pulls"
tr -d '\r' < "$L/stream_calls.log" | grep -vE '^(ff_add_p2p_frame|ff_get_buf_len|P2PGetFrame)' \
  | sed 's/ logdir=.* pull=/ ... pull=/; s/ @[0-9]*$//'
echo "frames pushed into the decoder: $(grep -c '^ff_add_p2p_frame #1 [0-9]* 0 ' "$L/stream_calls.log"), of the other stream: $(grep -c '^ff_add_p2p_frame #[0-9]* [0-9]* 1 ' "$L/stream_calls.log"), pulls: $(grep -c '^P2PGetFrame ' "$L/stream_calls.log")"
echo "--- what the game received"
tr -d '\r' < "$L/game.log" | grep -v '^frame ' | grep -v '"showLiveInfo"'
echo "frames received: $(grep -c '^frame ' "$L/game.log"), of size $(grep -m1 '^frame ' "$L/game.log" | cut -d' ' -f2)"
echo "pictures in $L/frames: $(cd "$L/frames" && ls | tr '\n' ' ')"

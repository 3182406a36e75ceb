# Main job step: a live stream that fails over between CDNs. The web-service stand-in answers
# the play-URL request for each CDN with its own decoder script: CDN A fails to load, B plays.
step "live session failover: the $BITS-bit stand-in live game plays through $(image "$LORVEX") and $(image LorvexApp.exe); CDN A fails to load, B plays"
L="$OUT/live_failover"; rm -rf "$L"; mkdir -p "$L/game" "$L/frames" "$L/service"
G="$BIN/live_session_e2e"
cp "$G/session_game.exe" "$APPS/$LORVEX" "$G/zelnik.dll" "$G/drovane.dll" "$L/game/"
cp "$APPS/LorvexApp.exe" "$L/game/"
cp "$G/session_routes.json" "$L/service/routes.json"
python3 "$SRC/tests/live_player/webservice_fake.py" "$L/service" --lifetime 300 >/dev/null 2>&1 &
for _ in $(seq 1 100); do [ -f "$L/service/port.txt" ] && break; sleep 0.1; done
P=$(cut -d' ' -f1 "$L/service/port.txt")
export ZELNIK_CALL_LOG=$(winpath "$L/zelnik_calls.log")   # every call LorvexApp makes into the decoder
run "$L/game/session_game.exe" "$(winpath "$L/game.log")" \
    "http://127.0.0.1/live?file=720&host=127.0.0.1%3A$P&query=http%3A%2F%2F127.0.0.1%3A$P%2Fquery" \
    60 120 "$(winpath "$L/frames")" 4 15 > /dev/null
unset ZELNIK_CALL_LOG
python3 -c "import sys, urllib.request; urllib.request.urlopen('http://127.0.0.1:%s/__quit' % sys.argv[1], timeout=10)" "$P" || true
echo "--- play-URL requests the session made (the second asks for the next CDN)"
grep 'video_play_url/720' "$L/service/requests.log"
echo "--- streams opened in the decoder"
tr -d '\r' < "$L/zelnik_calls.log" | grep -E '^ff_(open|close)' | sed 's/ logdir=.* -> / -> /'
echo "--- what the game received"
tr -d '\r' < "$L/game.log" | grep -v '^frame ' | grep -v '"showLiveInfo"'
echo "showLiveInfo events: $(grep -c '"showLiveInfo"' "$L/game.log"), the last one:"
grep '"showLiveInfo"' "$L/game.log" | tail -1 | sed 's/.*"info":"//; s/"}.*//; s/\\r\\n/\n/g' | sed 's/^/    /'
echo "frames received: $(grep -c '^frame ' "$L/game.log"), of size $(grep -m1 '^frame ' "$L/game.log" | cut -d' ' -f2), wrong bytes: $(grep '^frame ' "$L/game.log" | grep -c 'bytes=bad')"
echo "pictures in $L/frames: $(cd "$L/frames" && ls | tr '\n' ' ')"

# Main job step: qzLayoutView docked beside a test game window. The stand-in browser control
# (registered in this prefix for the run only) plays a page that asks for user and game info;
# the game answers with WM_COPYDATA; a screenshot of both windows is saved while they are up.
step "web view: $(image qzLayoutView.exe) beside a test game window, the page played by the stand-in control"
WV="$OUT/web_view_demo"; rm -rf "$WV"; mkdir -p "$WV"
export QZPAGE_LOG=$(winpath "$WV/page.log")   # every call the view made into the page
WV_PAGE='http://127.0.0.1/layout?say=eventType:requestUserInfo|from:shop,eventType:requestGameInfo'
"$(dirname "$WINE")/wineserver" -w 2>/dev/null || true   # the windows belong on this step's display
# The test game registers the stand-in in its own registry view, and the view reads its own:
# game and stand-in come from the build tree of the view's bitness.
WV_BIN=$BIN
if python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(4096); o=struct.unpack_from("<I",d,60)[0]; sys.exit(struct.unpack_from("<H",d,o+4)[0]!=0x14c)' "$APPS/qzLayoutView.exe" \
   && [ -f "$B/i686/bin/webview_game.exe" ]; then
  WV_BIN=$B/i686/bin
fi
kit_run_xvfb bash -c '
  "$0" "$1/webview_game.exe" "$2" "$3" --view "$4" --fake "$5" --hold "$6" >/dev/null &
  for i in $(seq 600); do [ -f "$7/hold" ] && break; sleep 0.1; done
  import -window root "$7/windows.png"
  rm -f "$7/hold"; wait' \
  "$WINE" "$WV_BIN" "$(winpath "$WV/game.log")" "$WV_PAGE" "$(winpath "$APPS/qzLayoutView.exe")" \
  "$(winpath "$WV_BIN/browser_control.dll")" "$(winpath "$WV/hold")" "$WV" || true
echo "--- the test game"
tr -d '\r' < "$WV/game.log" 2>/dev/null || echo "(the test game left no report)"
echo "--- what the view did to the page (\"external\": the page called window.external; \"call\": the view called a page function)"
tr -d '\r' < "$WV/page.log" 2>/dev/null || echo "(the page was never shown)"
echo "screenshot of both windows: $WV/windows.png"
unset QZPAGE_LOG

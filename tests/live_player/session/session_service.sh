#!/bin/sh
# session_service.sh start|stop DIR FAKE ROUTES PULL_PORTS
# The web-service stand-in for the session's end-to-end tests, one for all of them: serves the
# routes file (each test has its own channel number, so they run side by side) and answers
# the pull servers' resolution requests on their fixed ports.
set -eu
cmd=$1 dir=$2
case $cmd in
start)
  fake=$3 routes=$4 pull=$5
  "$0" stop "$dir"  # a stand-in left by an interrupted run would hold the pull ports
  rm -rf "$dir"; mkdir -p "$dir"; cp "$routes" "$dir/routes.json"
  setsid python3 "$fake" "$dir" --pull "$pull" --lifetime 900 >"$dir/fake.out" 2>&1 </dev/null &
  # The pull ports may still be held by another run; the stand-in waits for them.
  i=0; while [ ! -f "$dir/port.txt" ]; do
    i=$((i + 1)); [ $i -le 1500 ] || { cat "$dir/fake.out"; exit 1; }
    sleep 0.1
  done ;;
stop)
  [ -f "$dir/port.txt" ] || exit 0
  port=$(cut -d' ' -f1 "$dir/port.txt"); rm -f "$dir/port.txt"
  python3 -c "import sys, urllib.request; urllib.request.urlopen('http://127.0.0.1:%s/__quit' % sys.argv[1], timeout=10)" "$port" || true ;;
esac

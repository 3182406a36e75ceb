#!/usr/bin/env python3
"""Loopback stand-in for the live player's web services.

    webservice_fake.py DIR [--lifetime SECONDS]

Serves HTTP on 127.0.0.1 at a free port and works in DIR:
  DIR/port.txt      written at start: "<port> <closed port>" (the second is a port that was
                    free a moment ago and is closed now, for connection-refused cases)
  DIR/routes.json   what to answer, read again for every request (optional; tests rewrite it)
  DIR/requests.log  one line per request, "GET <path and query>", in arrival order

routes.json: {"<path>": ANSWER or [ANSWER, ...], ...}. A path ending in "*" matches every
path that begins with the rest ("/video_play_url/*"); an exact path wins over a pattern, a
longer pattern over a shorter one. A list gives its answers one per request, the last one
repeating. ANSWER is an object:
  "status"  HTTP status, default 200
  "body"    text of the answer, or "json": any JSON value, sent printed
  "delay"   seconds to wait before answering (time-out cases)
  "close"   true: close the connection without answering
  "stream"  a body of that many bytes ("a" repeated), made as it is sent, never held whole;
            when the request ends, "STREAMED <bytes sent> <path and query>" is logged; with
            "head" and "tail" (texts), the filler stands between them (a JSON answer with one
            huge value), all of them counted in the size
  "by_cdn"  {"<cdn>": {members}, ...} with a "json" object: the request's "cdn" query value
            (the first name listed when it has none or an unknown one) picks the members
            merged into the object, which also gets "cdn_sel" (that name) and, unless it has
            one, "cdn_list" (the names in order): one decoder script per CDN
Paths without a route get the built-in answers below ("/sid", "/picenhparam",
"/video_play_url/<file>", "/appsvrinfo_byplayer", "/query"), everything else 404.
GET /__quit ends the server; so does the lifetime (default 600 s), and so does DIR/abandoned
(the test that started the server gave up waiting for its port.txt, or DIR is gone).

    --pull PORT[,PORT...]   also serve the same routes on these fixed ports, as the pull
                            servers of the pull base URLs; their requests are logged as
                            "PULL <port> <path and query>". A port still held by another run
                            is waited for (up to 120 s).
"""
import json
import os
import socket
import sys
import threading
import time
from urllib.parse import parse_qs, urlsplit
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULTS = {
    # No sid by default: a stored sid would change what every later player in the same Wine
    # prefix asks for, and tests run side by side; a test that wants one routes "/sid" itself.
    "/sid": {"status": 404, "body": "no sid here"},
    "/picenhparam": {"json": {"use_dxva": 0, "pic_enh_stage_4": {
        "AdjustSaturation": {"enable": 0, "level": 2},
        "AdjustLuamAndContrast": {"enable": 0, "increament": 0, "contrastLevel": 4},
        "UsmSharpen": {"enable": 0, "level": 4}}}},
    "/video_play_url/*": {"json": {
        "roomId": 1, "subId": 1, "anchor_uid": 1, "gametype": "1",
        "vbrname_list": ["hd", "sd"], "vbrname_sel": "hd", "vbr_sel": 0,
        "cdn_list": ["ws"], "cdn_sel": "ws", "multiplyIpReq": 1,
        "videourl": "zelnik:live?frames=50&width=160&height=90&fps=25"}},
    "/appsvrinfo_byplayer": {"json": {"list": []}},
    "/query": {"body": "ok"},
}


class State:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.counts = {}  # route key -> requests answered

    def routes(self):
        try:
            with open(os.path.join(self.folder, "routes.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def log(self, line):
        with self.lock:
            with open(os.path.join(self.folder, "requests.log"), "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def answer(self, path):
        for table in (self.routes(), DEFAULTS):
            key = match(table, path)
            if key is None:
                continue
            answers = table[key]
            if isinstance(answers, list):
                if not answers:
                    continue
                with self.lock:
                    n = self.counts.get(key, 0)
                    self.counts[key] = n + 1
                return answers[min(n, len(answers) - 1)]
            return answers
        return {"status": 404, "body": "not found"}


def match(table, path):
    if path in table:
        return path
    best = None
    for key in table:
        if key.endswith("*") and path.startswith(key[:-1]):
            if best is None or len(key) > len(best):
                best = key
    return best


def per_cdn(answer, query):
    """The answer for the CDN the request asks for, when the answer has one per CDN."""
    by_cdn = answer.get("by_cdn")
    if not isinstance(by_cdn, dict) or not by_cdn or not isinstance(answer.get("json"), dict):
        return answer
    names = list(by_cdn)
    asked = parse_qs(query).get("cdn", [""])[-1]
    cdn = asked if asked in by_cdn else names[0]
    body = dict(answer["json"])
    body.setdefault("cdn_list", names)
    body["cdn_sel"] = cdn
    body.update(by_cdn[cdn])
    merged = dict(answer)
    merged["json"] = body
    return merged


def make_handler(state, server_box, pull_port=None):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            path = self.path.split("?", 1)[0]
            if path == "/__quit":
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()
                threading.Thread(target=server_box[0].shutdown, daemon=True).start()
                return
            if pull_port is None:
                state.log("GET " + self.path)
            else:
                state.log("PULL %d %s" % (pull_port, self.path))
            a = per_cdn(state.answer(path), urlsplit(self.path).query)
            if a.get("delay"):
                time.sleep(float(a["delay"]))
            if a.get("close"):
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if "stream" in a:
                self.stream(int(a["stream"]), str(a.get("head", "")).encode("utf-8"),
                            str(a.get("tail", "")).encode("utf-8"))
                return
            if "json" in a:
                body = json.dumps(a["json"], separators=(",", ":")).encode("utf-8")
            else:
                body = str(a.get("body", "")).encode("utf-8")
            try:
                self.send_response(int(a.get("status", 200)))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            except OSError:
                pass

        def stream(self, size, head=b"", tail=b""):
            chunk = b"a" * (1 << 20)
            filler = max(0, size - len(head) - len(tail))
            sent = 0
            try:
                self.send_response(200)
                self.send_header("Content-Length", str(len(head) + filler + len(tail)))
                self.end_headers()
                self.wfile.write(head)
                sent += len(head)
                while sent < len(head) + filler:
                    part = chunk[:min(len(chunk), len(head) + filler - sent)]
                    self.wfile.write(part)
                    sent += len(part)
                self.wfile.write(tail)
                sent += len(tail)
            except OSError:
                self.close_connection = True
            state.log("STREAMED %d %s" % (sent, self.path))

    return Handler


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def bind_waiting(port, handler):
    deadline = time.time() + 120
    while True:
        try:
            server = ThreadingHTTPServer(("127.0.0.1", port), handler)
            server.daemon_threads = True
            return server
        except OSError:
            if time.time() > deadline:
                raise
            time.sleep(0.2)


def end_when_abandoned(folder, server):
    """Ends the server once its test has given up on it. A server that starts after its test
    stopped waiting (a slow machine) would otherwise live out its lifetime, and keep the test's
    output open all that time: ctest waits for it, and a failure of seconds takes ten minutes."""
    while os.path.isdir(folder) and not os.path.exists(os.path.join(folder, "abandoned")):
        time.sleep(0.5)
    server.shutdown()


def main():
    args = sys.argv[1:]
    if not args:
        print(__doc__)
        return 2
    folder = args[0]
    lifetime = 600.0
    if "--lifetime" in args:
        lifetime = float(args[args.index("--lifetime") + 1])
    os.makedirs(folder, exist_ok=True)
    state = State(folder)
    box = [None]
    server = ThreadingHTTPServer(("127.0.0.1", 0), make_handler(state, box))
    server.daemon_threads = True
    box[0] = server
    timer = threading.Timer(lifetime, server.shutdown)
    timer.daemon = True
    timer.start()
    threading.Thread(target=end_when_abandoned, args=(folder, server), daemon=True).start()
    if "--pull" in args:
        for port in args[args.index("--pull") + 1].split(","):
            pull = bind_waiting(int(port), make_handler(state, box, int(port)))
            threading.Thread(target=pull.serve_forever, daemon=True).start()
    tmp = os.path.join(folder, "port.tmp")
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (server.server_address[1], closed_port()))
    os.replace(tmp, os.path.join(folder, "port.txt"))
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())

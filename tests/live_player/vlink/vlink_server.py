#!/usr/bin/env python3
"""Loopback stand-in for the platform's vlink control servers.

It speaks the link's framing (uint32 little-endian length counting its own 4 bytes, then JSON
text), the key exchange (cmd 262) and RC4 in both directions, with an RC4 of its own that
--selftest checks against the published test vectors. It listens on 127.0.0.1 only.

One daemon serves every test: a test asks the control port (one JSON request per line) for an
instance of its own, which gets a vlink port and an HTTP port ("/appsvrinfo_byplayer" and trace
reports on any other path), and a script that says how each accepted connection behaves:

  {"op": "new", "script": {...}}    -> {"id": n, "vlink": port, "http": port}
  {"op": "log", "id": n}            -> {"log": [entries]}  every decrypted packet, both ways
  {"op": "script", "id": n, "script": {...}}  replaces the script
  {"op": "close", "id": n}          {"op": "stop"}

Script keys: "connections": a list of behaviours, the k-th accepted connection uses entry k
(the last one for all later connections); "servers": the svrAddrList answer ("vlink" as an
address item stands for this instance's own port); "key_offset" (default 0x25).
Behaviour keys: "refuse" (close at once), "exchange" (text, null: no key), "code" (absent:
no "code" in the answer), "verify_reply" (false: no answer to 257), "heartbeat" (false: never
answer 256), "close_after" (close after that many received packets), "broken_header_after"
(send a header of length 3 after that many received packets), "push" (texts sent after the
verification answer).
"""
import argparse
import json
import os
import socket
import socketserver
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DEFAULT_KEY_OFFSET = 0x25


class Rc4:
    def __init__(self, key):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 0xFF
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(len(data))
        for n, b in enumerate(data):
            i = (i + 1) & 0xFF
            j = (j + s[i]) & 0xFF
            s[i], s[j] = s[j], s[i]
            out[n] = b ^ s[(s[i] + s[j]) & 0xFF]
        self.i, self.j = i, j
        return bytes(out)


# Published RC4 vectors: the three classic ones and the first 16 bytes of RFC 6229's 40-bit key.
RC4_VECTORS = [
    (b"Key", b"Plaintext", "bbf316e8d940af0ad3"),
    (b"Wiki", b"pedia", "1021bf0420"),
    (b"Secret", b"Attack at dawn", "45a01f645fc35b383552544b9bf5"),
    (bytes([1, 2, 3, 4, 5]), bytes(16), "b2396305f03dc027ccc3524a0a1118a8"),
]


def selftest():
    for key, plain, expect in RC4_VECTORS:
        got = Rc4(key).crypt(plain).hex()
        if got != expect:
            print("RC4 vector failed: key %r: %s, expected %s" % (key, got, expect))
            return 1
    # A stream cut into pieces gives the same bytes as in one piece.
    whole = Rc4(b"abc").crypt(bytes(range(200)))
    rc4 = Rc4(b"abc")
    if rc4.crypt(bytes(range(7))) + rc4.crypt(bytes(range(7, 200))) != whole:
        print("RC4 stream continuity failed")
        return 1
    print("RC4: %d published vectors passed" % len(RC4_VECTORS))
    return 0


def link_key(exchange, offset):
    return bytes((b + offset) & 0xFF for b in exchange.encode("utf-8"))


class Instance:
    def __init__(self, ident, script):
        self.id = ident
        self.script = script
        self.log = []
        self.lock = threading.Lock()
        self.connections = 0
        self.sockets = []
        inst = self

        class LinkHandler(socketserver.BaseRequestHandler):
            def handle(self):
                inst.serve_link(self.request)

        class HttpHandler(BaseHTTPRequestHandler):
            def do_GET(self):
                inst.serve_http(self)

            def log_message(self, *args):
                pass

        socketserver.ThreadingTCPServer.allow_reuse_address = True
        self.link = socketserver.ThreadingTCPServer(("127.0.0.1", 0), LinkHandler)
        self.link.daemon_threads = True
        self.http = ThreadingHTTPServer(("127.0.0.1", 0), HttpHandler)
        self.http.daemon_threads = True
        for server in (self.link, self.http):
            threading.Thread(target=server.serve_forever, daemon=True).start()

    def ports(self):
        return self.link.server_address[1], self.http.server_address[1]

    def record(self, entry):
        with self.lock:
            entry["t"] = round(time.time(), 3)
            self.log.append(entry)

    def close(self):
        for server in (self.link, self.http):
            server.shutdown()
            server.server_close()
        with self.lock:
            for s in self.sockets:
                try:
                    s.close()
                except OSError:
                    pass

    def serve_http(self, req):
        url = urllib.parse.urlsplit(req.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        self.record({"http": url.path, "query": query})
        if url.path == "/appsvrinfo_byplayer":
            servers = self.script.get("servers")
            if servers is None:
                servers = [["127.0.0.1", "vlink", 1, 1]]
            port = self.ports()[0]
            listed = [[port if item == "vlink" else item for item in entry]
                      if isinstance(entry, list) else entry for entry in servers]
            body = json.dumps({"svrAddrList": listed}).encode()
        else:
            body = b"ok"
        req.send_response(200)
        req.send_header("Content-Length", str(len(body)))
        req.end_headers()
        req.wfile.write(body)

    def serve_link(self, sock):
        with self.lock:
            conn = self.connections
            self.connections += 1
            behaviours = self.script.get("connections") or [{}]
            how = behaviours[min(conn, len(behaviours) - 1)]
            self.sockets.append(sock)
        offset = self.script.get("key_offset", DEFAULT_KEY_OFFSET)
        self.record({"conn": conn, "event": "accept"})
        if how.get("refuse"):
            sock.close()
            self.record({"conn": conn, "event": "closed"})
            return
        state = {"recv": None, "send": None}

        def send(obj):
            text = obj if isinstance(obj, str) else json.dumps(obj, separators=(",", ":"))
            data = text.encode()
            frame = (len(data) + 4).to_bytes(4, "little") + data
            if state["send"]:
                frame = state["send"].crypt(frame)
            sock.sendall(frame)
            self.record({"conn": conn, "dir": "out", "text": text})

        buf = b""
        received = 0
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                if state["recv"]:
                    chunk = state["recv"].crypt(chunk)
                buf += chunk
                while len(buf) >= 4:
                    length = int.from_bytes(buf[:4], "little")
                    if length < 4:
                        self.record({"conn": conn, "event": "broken header", "length": length})
                        raise ConnectionError
                    if len(buf) < length:
                        break
                    text = buf[4:length].decode("utf-8", "replace")
                    buf = buf[length:]
                    received += 1
                    self.record({"conn": conn, "dir": "in", "text": text,
                                 "encrypted": state["recv"] is not None})
                    # Bytes received after the key exchange answer are encrypted: the client
                    # sends nothing between its request and our answer, so re-decrypt nothing.
                    self.answer(conn, how, text, send, state, offset, buf)
                    if state.get("rekeyed"):
                        state["rekeyed"] = False
                        if buf:
                            buf = state["recv"].crypt(buf)
                    if how.get("close_after") and received >= how["close_after"]:
                        raise ConnectionError
                    if how.get("broken_header_after") is not None and \
                            received >= how["broken_header_after"]:
                        frame = (3).to_bytes(4, "little")
                        if state["send"]:
                            frame = state["send"].crypt(frame)
                        sock.sendall(frame)
                        self.record({"conn": conn, "dir": "out", "text": "<broken header>"})
                        how = dict(how, broken_header_after=None)
        except (ConnectionError, OSError):
            pass
        try:
            sock.close()
        except OSError:
            pass
        self.record({"conn": conn, "event": "closed"})

    def answer(self, conn, how, text, send, state, offset, pending):
        try:
            msg = json.loads(text)
        except ValueError:
            return
        cmd = msg.get("cmd") if isinstance(msg, dict) else None
        if cmd == 262:
            exchange = how.get("exchange", "k3y-%d" % conn)
            if exchange is None:
                send({"cmd": 262})
                return
            send({"cmd": 262, "exchange": exchange})
            key = link_key(exchange, offset)
            state["recv"], state["send"] = Rc4(key), Rc4(key)
            state["rekeyed"] = True
        elif cmd == 257:
            if how.get("verify_reply", True) is False:
                return
            reply = {"cmd": 257}
            if "code" in how and how["code"] is not None:
                reply["code"] = how["code"]
            send(reply)
            for text in how.get("push", []):
                send(text)
        elif cmd == 256:
            if how.get("heartbeat", True):
                send({"cmd": 256, "context": msg.get("context", 0)})


class Control(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            if not line.strip():
                continue
            req = json.loads(line)
            reply = self.server.hub.request(req)
            self.wfile.write((json.dumps(reply) + "\n").encode())
            self.wfile.flush()
            if req.get("op") == "stop":
                threading.Thread(target=self.server.shutdown, daemon=True).start()
                return


class Hub:
    def __init__(self, idle_seconds):
        self.instances = {}
        self.next_id = 1
        self.lock = threading.Lock()
        self.last_use = time.time()
        self.idle_seconds = idle_seconds

    def request(self, req):
        op = req.get("op")
        with self.lock:
            self.last_use = time.time()
            if op == "new":
                inst = Instance(self.next_id, req.get("script") or {})
                self.instances[inst.id] = inst
                self.next_id += 1
                vlink, http = inst.ports()
                return {"id": inst.id, "vlink": vlink, "http": http}
            inst = self.instances.get(req.get("id"))
            if op == "log" and inst:
                with inst.lock:
                    return {"log": list(inst.log)}
            if op == "script" and inst:
                inst.script = req.get("script") or {}
                return {"ok": True}
            if op == "close" and inst:
                del self.instances[inst.id]
                inst.close()
                return {"ok": True}
            if op == "stop":
                return {"ok": True}
        return {"error": "bad request"}


def serve(port_file, idle_seconds):
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    control = socketserver.ThreadingTCPServer(("127.0.0.1", 0), Control)
    control.daemon_threads = True
    control.hub = Hub(idle_seconds)

    def watchdog():
        # A daemon whose tests died without stopping it leaves by itself.
        while True:
            time.sleep(5)
            if time.time() - control.hub.last_use > idle_seconds:
                control.shutdown()
                return

    threading.Thread(target=watchdog, daemon=True).start()
    tmp = port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % control.server_address[1])
    os.replace(tmp, port_file)
    control.serve_forever()
    try:
        os.remove(port_file)
    except OSError:
        pass


def control_request(port_file, req):
    with open(port_file) as f:
        port = int(f.read())
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall((json.dumps(req) + "\n").encode())
        return json.loads(s.makefile().readline())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--selftest", action="store_true")
    ap.add_argument("--port-file", help="serve; write the control port here")
    ap.add_argument("--daemon", action="store_true", help="detach once the port file exists")
    ap.add_argument("--stop", action="store_true", help="stop the daemon of --port-file")
    ap.add_argument("--idle", type=int, default=600)
    args = ap.parse_args()
    if args.selftest:
        return selftest()
    if args.stop:
        try:
            control_request(args.port_file, {"op": "stop"})
        except (OSError, ValueError):
            pass
        return 0
    if selftest() != 0:
        return 1
    if args.daemon:
        try:
            os.remove(args.port_file)
        except OSError:
            pass
        if os.fork() > 0:
            for _ in range(200):
                if os.path.exists(args.port_file):
                    return 0
                time.sleep(0.05)
            return 1
        os.setsid()
        fd = os.open(os.devnull, os.O_RDWR)
        for n in (0, 1, 2):
            os.dup2(fd, n)
    serve(args.port_file, args.idle)
    return 0


if __name__ == "__main__":
    sys.exit(main())

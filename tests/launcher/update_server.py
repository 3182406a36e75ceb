#!/usr/bin/env python3
"""Loopback update server for the patch engine tests.

update_server.py DIR: serves DIR/files/<path> on 127.0.0.1 at a free port (GET and HEAD),
writes "<port> <closed port>" to DIR/port.txt once listening (the closed port is one that was
free a moment ago and has nothing listening), and appends "METHOD PATH STATUS" for every
request to DIR/requests.log. DIR/faults.txt, read on every request, holds lines "<path> <fault>
[argument]"; faults: stall (half the body, then silence), truncated (the body breaks off before
its Content-Length), chunked (chunked transfer coding), throttle <bytes per second>,
notfound (404 with an HTML page). A missing file is a 404 with an HTML page too. GET /_quit
ends the server; it also ends by itself after --lifetime seconds, and once DIR/abandoned is
there (the test gave up waiting for port.txt) or DIR is gone.
"""
import argparse
import http.server
import os
import socket
import socketserver
import sys
import threading
import time

NOT_FOUND_PAGE = (b"<html><head><title>404 Not Found</title></head>"
                  b"<body><h1>Not Found</h1></body></html>\n")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self, status):
        with self.server.log_lock:
            with open(os.path.join(self.server.root, "requests.log"), "a") as log:
                log.write("%s %s %d\n" % (self.command, self.path, status))

    def fault(self):
        try:
            with open(os.path.join(self.server.root, "faults.txt")) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 2 and parts[0] == self.path:
                        return parts[1], parts[2:]
        except OSError:
            pass
        return None, []

    def not_found(self):
        self.record(404)
        self.send_response(404)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(NOT_FOUND_PAGE)))
        self.end_headers()
        if self.command == "GET":
            self.wfile.write(NOT_FOUND_PAGE)

    def serve(self):
        if self.path == "/_quit":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
            threading.Thread(target=self.server.shutdown, daemon=True).start()
            return
        fault, args = self.fault()
        relative = self.path.lstrip("/").split("?")[0]
        path = os.path.join(self.server.root, "files", relative)
        if fault == "notfound" or ".." in relative.split("/") or not os.path.isfile(path):
            self.not_found()
            return
        size = os.path.getsize(path)
        self.record(200)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if fault == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(size))
        if fault in ("stall", "truncated"):
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD":
            return
        if fault is None:
            with open(path, "rb") as f:
                self.connection.sendfile(f)
            return
        with open(path, "rb") as f:
            body = f.read()
        if fault == "chunked":
            for i in range(0, len(body), 1000):
                piece = body[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")
        elif fault == "stall":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            time.sleep(30)
        elif fault == "truncated":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif fault == "throttle":
            rate = max(1, int(args[0]) if args else 4096)
            step = max(1, rate // 10)
            for i in range(0, len(body), step):
                self.wfile.write(body[i:i + step])
                self.wfile.flush()
                time.sleep(0.1)
        else:
            self.wfile.write(body)

    def do_GET(self):
        try:
            self.serve()
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_HEAD = do_GET


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def end_when_abandoned(root, server):
    """Ends the server once its test has given up on it (ROOT/abandoned, or ROOT gone). A server
    that starts after its test stopped waiting (a slow machine) would otherwise live out its
    lifetime, and keep the test's output open all that time: ctest waits for it."""
    while os.path.isdir(root) and not os.path.exists(os.path.join(root, "abandoned")):
        time.sleep(0.5)
    server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root")
    parser.add_argument("--lifetime", type=float, default=600)
    args = parser.parse_args()
    os.makedirs(os.path.join(args.root, "files"), exist_ok=True)
    server = Server(("127.0.0.1", 0), Handler)
    server.root = args.root
    server.log_lock = threading.Lock()
    closed = free_port()
    tmp = os.path.join(args.root, "port.txt.tmp")
    with open(tmp, "w") as f:
        f.write("%d %d\n" % (server.server_address[1], closed))
    os.replace(tmp, os.path.join(args.root, "port.txt"))
    threading.Timer(args.lifetime, server.shutdown).start()
    threading.Thread(target=end_when_abandoned, args=(args.root, server), daemon=True).start()
    server.serve_forever()
    server.server_close()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Loopback update server for the repair tool's end-to-end tests and its main-job step.

Serves the folder ROOT on 127.0.0.1 at a free port. What a request gets is decided by what the
test has put into ROOT, so a test changes the server's behaviour by writing files:
  ROOT/<path>          the file as it is (GET and HEAD);
  ROOT/<path>.d/       a folder: a ZIP archive of its content, built per request, with an entry
                       for every folder (the extractor creates folders only from those);
  ROOT/<path>.stall    present: headers and half the body, then silence until the client leaves;
  ROOT/<path>.slow     present: the body in 64 pieces spread over the seconds it holds;
  ROOT/<path>.throttle present: the body at the rate it holds (bytes per second), a tenth of
                       that every 100 ms;
  anything else        404 with an HTML page.
While ROOT/.down exists the server is down (its port refuses connections); it says so by
creating ROOT/down.ok, and removes that file once it listens again.
Every request is appended to ROOT/requests.log as "METHOD /path status".

  update_server.py ROOT [--port N] -- COMMAND...
                                        runs COMMAND with QZ_UPDATE_BASE_URL (this server) and
                                        REPAIR_SERVER_ROOT (ROOT as Wine sees it) in its
                                        environment and exits with its exit code;
  update_server.py ROOT --serve URLFILE [PORT]  serves (at PORT when given) until killed or
                                        for ten minutes, writing its base URL to URLFILE.
"""
import http.server
import io
import os
import subprocess
import sys
import threading
import time
import zipfile


def zip_folder(folder):
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as archive:
        for top, dirs, files in os.walk(folder):
            dirs.sort()
            rel = os.path.relpath(top, folder).replace(os.sep, "/")
            if rel != ".":
                archive.writestr(zipfile.ZipInfo(rel + "/"), b"")
            for name in sorted(files):
                entry = name if rel == "." else rel + "/" + name
                with open(os.path.join(top, name), "rb") as f:
                    archive.writestr(entry, f.read())
    return data.getvalue()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, *args):
        pass

    def note(self, status):
        with open(os.path.join(self.root, "requests.log"), "a") as log:
            log.write("%s %s %d\n" % (self.command, "/" + self.path.lstrip("/"), status))

    def body(self):
        path = os.path.join(self.root, self.path.split("?")[0].lstrip("/"))
        if os.path.isfile(path) and os.path.basename(path) != "requests.log":
            with open(path, "rb") as f:
                return path, f.read()
        if os.path.isdir(path + ".d"):
            return path, zip_folder(path + ".d")
        return path, None

    def answer(self, with_body):
        path, body = self.body()
        if body is None:
            page = b"<html><body><h1>404 Not Found</h1></body></html>"
            self.note(404)
            self.send_response(404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            if with_body:
                self.wfile.write(page)
            return
        self.note(200)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not with_body:
            return
        if os.path.exists(path + ".stall"):
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            # Silent until the client gives up (its low-speed limit) or a minute has passed.
            for _ in range(600):
                time.sleep(0.1)
                try:
                    self.connection.setblocking(False)
                    if self.connection.recv(1) == b"":
                        break
                except BlockingIOError:
                    pass
                except OSError:
                    break
            return
        if os.path.exists(path + ".throttle"):
            with open(path + ".throttle") as f:
                rate = max(10, int(f.read().strip() or "4096"))
            step = rate // 10
            start_time = time.monotonic()
            for i, start in enumerate(range(0, len(body), step)):
                self.wfile.write(body[start : start + step])
                self.wfile.flush()
                # Paced against the clock, so slow writes never lower the rate over time.
                delay = start_time + (i + 1) * 0.1 - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            return
        if os.path.exists(path + ".slow"):
            with open(path + ".slow") as f:
                seconds = float(f.read().strip() or "3")
            piece = max(1, len(body) // 64 + 1)
            for start in range(0, len(body), piece):
                self.wfile.write(body[start : start + piece])
                self.wfile.flush()
                time.sleep(seconds / 64)
            return
        self.wfile.write(body)

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def listen(port):
    # A fixed port may still be held by another run (the shipped images only know the built-in
    # one): wait for it rather than fail.
    for _ in range(360):
        try:
            server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
            break
        except OSError:
            if port == 0:
                raise
            time.sleep(0.5)
    else:
        raise SystemExit("port %d stays busy" % port)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def supervise(root, server, port):
    down_flag, down_ok = os.path.join(root, ".down"), os.path.join(root, "down.ok")
    while True:
        time.sleep(0.05)
        down = os.path.exists(down_flag)
        if down and server:
            server.shutdown()
            server.server_close()
            server = None
            open(down_ok, "w").close()
        elif not down and not server:
            server = listen(port)
            if os.path.exists(down_ok):
                os.remove(down_ok)


def main():
    args = sys.argv[1:]
    root = os.path.abspath(args.pop(0))
    os.makedirs(root, exist_ok=True)
    Handler.root = root
    port = 0
    if args[0] == "--port":
        port = int(args[1])
        args = args[2:]
    if args[0] == "--serve" and len(args) > 2:
        port = int(args[2])
    server = listen(port)
    port = server.server_address[1]
    base = "http://127.0.0.1:%d/" % port
    threading.Thread(target=supervise, args=(root, server, port), daemon=True).start()
    if args[0] == "--serve":
        with open(args[1], "w") as f:
            f.write(base)
        # Ends by itself too, so a main job stopped half-way never leaves the port taken.
        threading.Event().wait(600)
        return
    env = dict(os.environ, QZ_UPDATE_BASE_URL=base, REPAIR_SERVER_ROOT=wine_path(root))
    sys.exit(subprocess.call(args[1:], env=env))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""loopback_server_test.py SERVER_SCRIPT — a loopback server that a test starts through Wine
(SERVER_SCRIPT DIR --lifetime SECONDS; it writes DIR/port.txt once it listens) ends as soon as
its test has given up on it, where it would otherwise live out its lifetime holding the test's
output open (ctest waits for that output: a failure of seconds then takes ten minutes). The test
gives up when port.txt has not come in time (a slow machine), and then makes DIR/abandoned:
  - made before the server starts (it came up after the test stopped waiting);
  - made while the server serves;
  - DIR removed while the server serves.
Each case must end the server within seconds; its lifetime here is ten minutes."""
import os
import shutil
import subprocess
import sys
import tempfile
import time


def abandon(folder):
    open(os.path.join(folder, "abandoned"), "w").close()


CASES = [  # name, before the start, while serving
    ("abandoned before it starts", abandon, None),
    ("abandoned while it serves", None, abandon),
    ("its folder removed while it serves", None, shutil.rmtree),
]


def port_written(folder, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(os.path.join(folder, "port.txt")) as f:
                if len(f.read().split()) == 2:
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def main():
    script = sys.argv[1]
    failed = 0
    for name, before, serving in CASES:
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "server")
            os.makedirs(folder)
            if before:
                before(folder)
            server = subprocess.Popen([sys.executable, script, folder, "--lifetime", "600"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            why = None
            if serving:
                if port_written(folder, 60):
                    serving(folder)
                else:
                    why = "it wrote no port.txt within 60 s"
            start = time.monotonic()
            try:
                server.wait(timeout=15)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
                why = why or "it was still running 15 s later"
            if why:
                failed += 1
                print("FAIL %s: %s" % (name, why))
            else:
                print("ok   %s: ended %.1f s later" % (name, time.monotonic() - start))
    print("%d passed, %d failed" % (len(CASES) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

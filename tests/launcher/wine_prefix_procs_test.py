#!/usr/bin/env python3
"""end_prefix, which the kill tests trust to leave nothing of a prefix running before the next
start: a process whose main thread has ended (its /proc/PID/environ refuses reading) is still
found and ended, and end_prefix returns only once what the processes held is free (here a lock,
as a Wine server holds its own)."""
import fcntl
import os
import subprocess
import sys
import tempfile

import wine_prefix_procs

CHILD = r'''
import ctypes, fcntl, sys, threading, time
held = open(sys.argv[1], "r+")
fcntl.flock(held, fcntl.LOCK_EX)
threading.Thread(target=time.sleep, args=(120,)).start()
print("holding", flush=True)
if sys.argv[2] == "main-thread-ends":
    ctypes.CDLL(None).syscall(60, 0)  # the exit system call ends the calling thread alone
time.sleep(120)
'''


def lock_is_free(path):
    with open(path, "r+") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except OSError:
            return False


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        prefix = os.path.join(work, "wineprefix")
        lock = os.path.join(work, "lock")
        open(lock, "w").close()
        for shape in ("whole", "main-thread-ends"):
            child = subprocess.Popen([sys.executable, "-c", CHILD, lock, shape],
                                     env=dict(os.environ, WINEPREFIX=prefix),
                                     stdout=subprocess.PIPE)
            if child.stdout.readline() != b"holding\n" or lock_is_free(lock):
                print(f"{shape}: the stand-in never took its lock")
                return 1
            if shape == "main-thread-ends":
                # Until its first thread is a zombie, the process reads as it did.
                for _ in range(200):
                    with open(f"/proc/{child.pid}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                            break
                    subprocess.run(["sleep", "0.01"])
            found = child.pid in wine_prefix_procs.prefix_pids(prefix)
            ended = wine_prefix_procs.end_prefix(prefix)
            free = lock_is_free(lock)
            ok = found and ended and free
            print(f"{shape}: found {found}, ended {ended}, its lock free {free}: "
                  + ("ok" if ok else "FAILED"))
            failures += not ok
            child.kill()
            child.wait()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

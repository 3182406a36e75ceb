"""The processes of one Wine prefix, for the launcher's scripted tests that keep a prefix of
their own and kill it (update_kill_test.py, update_sequences_test.py)."""
import os
import signal
import time


def _tasks(pid):
    try:
        return os.listdir(f"/proc/{pid}/task")
    except OSError:
        return []


def _environ(pid):
    """The process's environment, read through any of its threads: once the first thread has
    ended (a program may end its main thread and go on), /proc/PID/environ refuses reading."""
    for tid in _tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/environ", "rb") as f:
                data = f.read()
        except OSError:
            continue
        if data:
            return data
    return b""


def _ended(pid):
    """True once every thread of the process is a zombie or gone. A killed process gives its
    memory back before its files: while it does, its environment already reads empty, yet it
    still holds what it had open (the server's lock and socket), and a new start of the prefix
    would meet the old server."""
    for tid in _tasks(pid):
        try:
            with open(f"/proc/{pid}/task/{tid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except (OSError, IndexError):
            continue
        if state not in ("Z", "X"):
            return False
    return True


def prefix_pids(prefix):
    """Every process started with WINEPREFIX=prefix, the server included."""
    pids = []
    marker = b"WINEPREFIX=" + prefix.encode() + b"\0"
    for pid in os.listdir("/proc"):
        if pid.isdigit() and marker in _environ(pid):
            pids.append(int(pid))
    return pids


def end_prefix(prefix):
    """Kills the prefix's processes and waits until each has ended, within about 5 s; True when
    none is left."""
    killed = set()
    for _ in range(100):
        pids = prefix_pids(prefix)
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        killed.update(pids)
        if not pids and all(_ended(pid) for pid in killed):
            return True
        time.sleep(0.05)
    return False

"""The processes of one Wine prefix, for the launcher's scripted tests that keep a prefix of
their own and kill it (update_kill_test.py, update_sequences_test.py)."""
import os
import signal
import time


def prefix_pids(prefix):
    """Every process started with WINEPREFIX=prefix, the server included."""
    pids = []
    marker = b"WINEPREFIX=" + prefix.encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if marker in f.read():
                    pids.append(int(pid))
        except OSError:
            pass
    return pids


def end_prefix(prefix):
    """Kills the prefix's processes until none is left, within about 5 s; True when none is."""
    for _ in range(100):
        pids = prefix_pids(prefix)
        if not pids:
            return True
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.05)
    return False

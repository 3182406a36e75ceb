#!/usr/bin/env python3
"""A small size-limited file system for the disk-full tests: a tmpfs mounted for the test.

As a module: `with SmallDisk(folder, size) as disk:` mounts a tmpfs of size bytes on folder
(created when missing) and unmounts it on every way out, a TERM included; disk.leave(n) fills it until n bytes
are free and disk.free_space() tells how much is. A mount that fails raises SystemExit with the
reason: a disk-full test that cannot make its disk must fail, never pass on a disk that never
fills.

As a program: small_disk.py FOLDER SIZE -- COMMAND... mounts, runs COMMAND with
QZ_SMALL_DISK (the folder as Wine sees it, "Z:\\...\\") in its environment, unmounts, and exits
with the command's exit code.
"""
import os
import signal
import subprocess
import sys

from host_files import windows_path

PAGE = 4096
FILLER = "filler.bin"


def unwind_on_term():
    """Makes a TERM (ctest's time limit, an interrupted test command) end this process the way
    an exception does, so that the with-blocks and finally-clauses that unmount the disk run:
    Python's default for TERM ends the process at once, and the tmpfs stays mounted in the tree
    (where it keeps the folder from being removed). Only where nobody took TERM before."""
    if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
        signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))


class SmallDisk:
    def __init__(self, folder, size):
        self.folder = os.path.abspath(folder)
        self.size = size
        self.mounted = False

    def __enter__(self):
        unwind_on_term()
        os.makedirs(self.folder, exist_ok=True)
        if os.path.ismount(self.folder):
            # Left mounted by a run that was killed.
            subprocess.run(["umount", self.folder], check=False)
        if os.geteuid() != 0:
            raise SystemExit("FAILED: the disk-full test mounts a tmpfs and must run as root")
        run = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.size}", "tmpfs",
                              self.folder], capture_output=True, text=True)
        if run.returncode != 0 or not os.path.ismount(self.folder):
            raise SystemExit(f"FAILED: cannot mount a tmpfs of {self.size} bytes on "
                             f"{self.folder}: {run.stderr.strip() or run.returncode}")
        self.mounted = True
        if self.free_space() > self.size:
            raise SystemExit(f"FAILED: the file system on {self.folder} has more room than "
                             f"{self.size} bytes")
        return self

    def __exit__(self, *exc):
        if self.mounted:
            # A Wine process still in the folder would keep it busy: lazily, so it goes anyway.
            if subprocess.run(["umount", self.folder]).returncode != 0:
                subprocess.run(["umount", "-l", self.folder])
            self.mounted = False
        return False

    def free_space(self):
        st = os.statvfs(self.folder)
        return st.f_bavail * st.f_frsize

    def leave(self, free):
        """Fills the disk until free bytes (rounded down to whole pages) are left."""
        self.unfill()
        path = os.path.join(self.folder, FILLER)
        want = self.free_space() - (free // PAGE) * PAGE
        chunk = b"\0" * (1 << 20)
        with open(path, "wb") as f:
            while want > 0:
                n = min(want, len(chunk))
                f.write(chunk[:n])
                want -= n
        return self.free_space()

    def unfill(self):
        try:
            os.remove(os.path.join(self.folder, FILLER))
        except FileNotFoundError:
            pass


def windows_folder(path):
    return windows_path(path) + "\\"


def main():
    if len(sys.argv) < 5 or sys.argv[3] != "--":
        print(__doc__)
        return 2
    folder, size = sys.argv[1], int(sys.argv[2])
    with SmallDisk(folder, size):
        env = dict(os.environ, QZ_SMALL_DISK=windows_folder(folder))
        return subprocess.run(sys.argv[4:], env=env).returncode


if __name__ == "__main__":
    sys.exit(main())

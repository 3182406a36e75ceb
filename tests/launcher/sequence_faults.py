"""The damage and the outside faults that update_sequences_test.py puts on an installation.

Damage is done to the records and copies that outlive a start (the installed "version.ini", the
backup's list, its record and each copy), in the ways a user's machine does it: deleted (a
cleaner, a user freeing space), truncated (a write cut short by an older launcher or a crash),
garbled (a disk error; for a copy the bytes change at the same size) and read-only (an archive
tool, a copy from a CD). Each kind tells the model which backed-up files can still be put back.
"""
import os
import random
import subprocess
import time

from sequence_model import make_writable
from small_disk import unwind_on_term

# (what, how) pairs of damage to the installed sub-version's backup.
BACKUP_DAMAGE = [("Backup", "deleted")] + [
    (what, how) for what in ("checkinfo.lst", "backupinfo.ini", "copy")
    for how in ("deleted", "truncated", "garbled", "read-only")]
# Damage to the installed "version.ini": read-only must still let the update be recorded; the
# others lose the only record of the installed version (see version_lost).
VERSION_DAMAGE = ["read-only", "deleted", "truncated", "garbled"]


def find_ci(folder, name):
    """The path of name below folder as Windows finds it: letter case ignored, either separator;
    None when there is none."""
    path = folder
    for part in name.replace("\\", "/").split("/"):
        try:
            entries = os.listdir(path)
        except OSError:
            return None
        match = [e for e in entries if e.lower() == part.lower()]
        if not match:
            return None
        path = os.path.join(path, sorted(match)[0])
    return path


def damage_file(path, how, rng):
    if how == "deleted":
        os.remove(path)
    elif how == "truncated":
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.truncate(size // 2)
    elif how == "garbled":
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            f.write(bytes(rng.randrange(256) for _ in range(max(size, 16))))
    elif how == "read-only":
        os.chmod(path, 0o444)


def garble_copy(path, rng):
    """Changes a copy's bytes at its size (a disk error), returning the new bytes."""
    size = os.path.getsize(path)
    data = bytes(rng.randrange(256) for _ in range(size))
    with open(path, "r+b") as f:
        f.write(data)
    return data


def applicable_backup_damage(model):
    if model.version[2] == 0 or model.backup is None:
        return []
    # A copy of a file of more than 2 GiB is left whole: garbling it would take minutes.
    copies = [n for n in model.backup if n.lower() != "res/big.pak"]
    return [(w, h) for w, h in BACKUP_DAMAGE if w != "copy" or copies]


def damage_backup(install, model, what, how, rng):
    """Does the damage; returns (label, effects for Model.apply), or None when what it would
    fall on is not on disk."""
    backup = find_ci(install, "Backup")
    names = sorted(model.backup)
    if backup is None:
        return None
    if what == "Backup":
        make_writable(backup)
        subprocess.run(["rm", "-rf", backup], check=True)
        return "Backup deleted", {n: "never" for n in names}
    if what == "copy":
        copies = [n for n in names if n.lower() != "res/big.pak" and find_ci(backup, n)]
        if not copies:
            return None
        target = rng.choice(copies)
        path = find_ci(backup, target)
        effects = {n: "maybe" for n in names}
        if how == "read-only":
            os.chmod(path, 0o444)
            effects = {}
        elif how == "garbled":
            model.garbled[target] = garble_copy(path, rng)
            effects[target] = "garbled"
        else:
            damage_file(path, how, rng)
            effects[target] = "never"
        return f"Backup\\{target} {how}", effects
    path = find_ci(backup, what)
    if path is None:
        return None
    damage_file(path, how, rng)
    # Read-only records are read all the same. Without the list nothing tells what the copies
    # are; without the record the list still does, and its copies must go back.
    if how == "read-only" or what == "backupinfo.ini":
        return f"Backup\\{what} {how}", {}
    return f"Backup\\{what} {how}", {n: "maybe" for n in names}


def damage_version_file(install, how, rng):
    damage_file(os.path.join(install, "version.ini"), how, rng)
    return f"version.ini {how}"


class Holder:
    """A Windows process outside the installation holding one of its files with no sharing."""

    def __init__(self, run, path, flag):
        self.flag = flag
        if os.path.exists(flag):
            os.remove(flag)
        self.p = run(["hold", path, flag])
        while not os.path.exists(flag):
            if self.p.poll() is not None:
                raise SystemExit(f"the probe could not hold {path} ({self.p.returncode})")
            time.sleep(0.02)

    def release(self):
        os.remove(self.flag)
        self.p.wait(timeout=120)


class SmallDisk:
    """A tmpfs of a few MiB that the installations live on, so that a start can meet a full disk
    at a chosen write: a filler takes all but the bytes the test leaves free."""

    SIZE_MIB = 48

    def __init__(self, mount_point):
        self.mount_point = mount_point
        self.filler = os.path.join(mount_point, "filler")

    def mount(self):
        # the caller unmounts in a finally-clause, which a TERM must reach too
        unwind_on_term()
        os.makedirs(self.mount_point, exist_ok=True)
        if os.path.ismount(self.mount_point):
            self.unmount()
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={self.SIZE_MIB}m,mode=0755",
                            "tmpfs", self.mount_point], capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit(
                f"cannot mount a tmpfs of {self.SIZE_MIB} MiB at {self.mount_point} for the "
                f"disk-full faults (the test must run as root): {r.stderr.strip()}")

    def unmount(self):
        subprocess.run(["umount", "-l", self.mount_point], capture_output=True)

    def free(self):
        st = os.statvfs(self.mount_point)
        return st.f_bavail * st.f_frsize

    def fill(self, leave):
        """Leaves about leave bytes free (whole pages)."""
        size = max(0, self.free() - leave)
        fd = os.open(self.filler, os.O_CREAT | os.O_WRONLY | os.O_TRUNC, 0o644)
        try:
            while size > 0:
                try:
                    os.posix_fallocate(fd, 0, size)
                    break
                except OSError:
                    size -= 4096
        finally:
            os.close(fd)
        # What fallocate left: a partial page is taken by the first write that needs one more.
        return self.free()

    def release(self):
        if os.path.exists(self.filler):
            os.remove(self.filler)

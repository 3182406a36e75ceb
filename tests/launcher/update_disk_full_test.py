#!/usr/bin/env python3
"""qzLauncher's update on a disk that runs full, at every write of it.

The installation lies on a small tmpfs mounted for the test (small_disk.py). Three updates, each
from the state the launcher itself made before it:
  first      1.0.0 -> 1.0.1, a sub-version: its backup is made, files replaced and added;
  restore    1.0.1 -> 1.0.2, a sub-version: 1.0.1's backup is put back first, a new one made;
  full       1.0.1 -> 1.1.0, a full version from Documents\\pkres after 1.0.1's restore.
For each, the disk is filled until only n bytes are free, for n walked in steps of three pages
from none to more than the update needs, and the launcher started once. Then:
  - nothing is lost: every client file is whole, at a version it had or is getting;
  - once the room is given back, at most three ordinary starts end with the installation the
    update describes (version line, every client file, "Backup" holding the true previous files,
    no work folder or record left) and the game started;
  - the next update (a further sub-version) then installs at its first start.

usage: update_disk_full_test.py WINE_RUNNER LAUNCHER_EXE GAME_EXE PROBE_EXE WORK_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import time

import small_disk
import wine_prefix_procs
from host_files import read, write
from sequence_model import text

WINE, LAUNCHER, GAME, PROBE, WORK = sys.argv[1:6]
PREFIX = os.path.join(WORK, "wineprefix")
ENV = dict(os.environ, WINEPREFIX=PREFIX)
DISK = 24 << 20
BASE = [f"data/f{i}.dat" for i in range(6)] + ["res/ui/g0.pak", "res/ui/g1.pak"]
WORK_NAMES = ("backuptemp", "backuptemp.ini", "backupnew", "version.ini.tmp")
GAME_WAIT = 60


def content(name, version):
    rng = random.Random(f"{name}@{version}")
    head = f"{name} {version}\n".encode()
    return head + rng.randbytes(rng.randrange(3, 14) * 1024 + rng.randrange(1, 900) - len(head))


class Model:
    """What the installation holds after each update (the rules of the sequences test)."""

    def __init__(self):
        self.version = (1, 0, 0)
        self.files = {n: content(n, "1.0.0") for n in BASE}
        self.backup = None

    def copy(self):
        m = Model()
        m.version, m.files = self.version, dict(self.files)
        m.backup = None if self.backup is None else dict(self.backup)
        return m

    def apply(self, version, names):
        if self.version[2] != 0 and self.backup is not None:
            self.files.update(self.backup)
        if version[2] != 0:
            self.backup = {n: self.files[n] for n in names if n in self.files}
        else:
            self.backup = None
        for n in names:
            self.files[n] = content(n, text(version))
        self.version = version


def lay_out_update(folder, version, names):
    for sub in ("subver", "pkres"):
        shutil.rmtree(os.path.join(folder, "Documents", sub), ignore_errors=True)
    sub = "pkres" if version[2] == 0 else "subver"
    v = text(version)
    lines = [v] + [f"{n} {v} -" for n in names]
    write(os.path.join(folder, "Documents", sub, "version.ini"), ("\n".join(lines) + "\n").encode())
    for n in names:
        write(os.path.join(folder, "Documents", sub, n), content(n, v))


def remove(folder):
    """Removes folder; the game a start left running may still be writing its log there."""
    for _ in range(100):
        shutil.rmtree(folder, ignore_errors=True)
        if not os.path.exists(folder):
            return
        time.sleep(0.1)
    shutil.rmtree(folder)


def lay_out_installation(folder, model):
    remove(folder)
    write(os.path.join(folder, "version.ini"), (text(model.version) + "\n").encode())
    write(os.path.join(folder, "D3DCompiler_43.dll"), b"d3d")
    write(os.path.join(folder, "dbghelp.dll"), b"dbghelp")
    write(os.path.join(folder, "HashRes", "kvtRes.ini"), b"1\n")
    for n, data in model.files.items():
        write(os.path.join(folder, n), data)
    shutil.copy(LAUNCHER, os.path.join(folder, "qzLauncher.exe"))
    shutil.copy(GAME, os.path.join(folder, "qzmain.exe"))


def game_starts(folder):
    data = read(os.path.join(folder, "qzmain.log"))
    return data.count(b"\n") if data else 0


def run_launcher(folder, expect_game=True):
    before = game_starts(folder)
    subprocess.run([WINE, os.path.join(folder, "qzLauncher.exe")], env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    if not expect_game:
        return True
    deadline = time.monotonic() + GAME_WAIT
    while game_starts(folder) <= before and time.monotonic() < deadline:
        time.sleep(0.02)
    return game_starts(folder) > before


def problems(folder, model):
    found = []
    line = (read(os.path.join(folder, "version.ini")) or b"").split(b"\n")[0].strip()
    if line != text(model.version).encode():
        found.append(f"version.ini names {line.decode(errors='replace')}, not {text(model.version)}")
    for n, data in sorted(model.files.items()):
        got = read(os.path.join(folder, n))
        if got != data:
            found.append(f"{n} is " + ("missing" if got is None else
                                       got.split(b"\n")[0].decode(errors="replace")))
    backup = os.path.join(folder, "Backup")
    if model.backup is None:
        if os.path.exists(backup):
            found.append("a Backup is left after a full version")
    else:
        listed = {}
        for entry in (read(os.path.join(backup, "checkinfo.lst")) or b"").decode().splitlines():
            parts = entry.split()
            if len(parts) >= 2:
                listed[parts[0]] = int(parts[1])
        if listed != {n: len(d) for n, d in model.backup.items()}:
            found.append(f"Backup lists {sorted(listed)}, not {sorted(model.backup)}")
        for n, data in model.backup.items():
            if read(os.path.join(backup, n)) != data:
                found.append(f"Backup\\{n} is not the previous file")
    for n in sorted(os.listdir(folder)):
        if n in WORK_NAMES or n.startswith("backupold") or n.startswith("backupkept-"):
            found.append(f"left behind {n}")
    return found


def kept_copies(folder, name):
    """The copies of name that the backup steps keep beside the installation: in "Backup", in a
    backup being made or put aside, in the parking folder (a swap's record puts them back)."""
    return [read(os.path.join(folder, top, name)) for top in os.listdir(folder)
            if top.lower().startswith("backup") and os.path.isdir(os.path.join(folder, top))]


def lost(folder, before, after):
    """Client files that are neither what they were nor what the update makes them (cut short,
    gone, with no copy kept), and base files of the installed sub-version that are nowhere."""
    found = []
    for n in sorted(set(before.files) | set(after.files)):
        got = read(os.path.join(folder, n))
        allowed = {before.files.get(n), after.files.get(n)}
        if before.backup:
            allowed.add(before.backup.get(n))
        allowed.discard(None)
        if n not in before.files and got != after.files[n]:
            # A file the update adds holds nothing of the user's: a copy the full disk cut
            # short is written again by the next start.
            continue
        if got not in allowed and not any(c in allowed for c in kept_copies(folder, n)):
            found.append(f"{n} is " + ("missing" if got is None else "neither old nor new"))
    if before.backup and before.version[2] != 0:
        # Until the installed files are the base again, the true base files must stay somewhere.
        for n, data in before.backup.items():
            got = read(os.path.join(folder, n))
            # A full version installs over the base files it names, keeping no backup.
            if got != data and got != after.files.get(n) and data not in kept_copies(folder, n):
                found.append(f"the base file {n} is gone")
    return found


def scenarios():
    first = Model()
    added = ["data/new/n0.dat", "data/new/n1.dat"]
    v101 = (1, 0, 1), BASE[:4] + added
    base = first.copy()
    after_first = base.copy()
    after_first.apply(*v101)
    yield "first 1.0.0 -> 1.0.1", base, [], ((1, 0, 1), v101[1])
    # The later two start from 1.0.1 installed by the launcher itself.
    yield "restore 1.0.1 -> 1.0.2", base, [v101], ((1, 0, 2), BASE[2:6] + ["data/new/n2.dat"])
    yield "full 1.0.1 -> 1.1.0", base, [v101], ((1, 1, 0), BASE[1:3] + BASE[5:8])


def walk(disk, name, base, earlier, update):
    """One update met by a full disk at every page of its writes; returns the failures."""
    folder = os.path.join(disk.folder, "install")
    template = os.path.join(WORK, "template")
    disk.unfill()
    model = base.copy()
    lay_out_installation(folder, model)
    for version, names in earlier:
        lay_out_update(folder, version, names)
        if not run_launcher(folder):
            return [f"{name}: the earlier update did not start the game"]
        model.apply(version, names)
        bad = problems(folder, model)
        if bad:
            return [f"{name}: the earlier update: " + "; ".join(bad[:3])]
    lay_out_update(folder, *update)
    if os.path.exists(os.path.join(folder, "qzmain.log")):
        os.remove(os.path.join(folder, "qzmain.log"))
    remove(template)
    shutil.copytree(folder, template)
    target = model.copy()
    target.apply(*update)
    # What the update writes: its new files, their backup, the records; a page more per file.
    need = sum(len(target.files[n]) for n in update[1]) * 2 + (len(update[1]) * 3 + 16) * 4096
    steps = list(range(0, need + 8 * 4096, 4096 * 3))
    failures = []
    converged_counts = {}
    began = time.monotonic()
    for free in steps:
        remove(folder)
        disk.unfill()
        shutil.copytree(template, folder)
        disk.leave(free)
        run_launcher(folder, expect_game=False)
        bad = lost(folder, model, target)
        # Room again: ordinary starts until the installation is what the update describes.
        disk.unfill()
        starts = 0
        conv = ["not started"]
        while conv and starts < 3:
            started = run_launcher(folder)
            starts += 1
            conv = problems(folder, target) + ([] if started else ["the game was not started"])
        bad += conv
        if not conv:
            converged_counts[starts] = converged_counts.get(starts, 0) + 1
            # And the next update installs at its first start.
            nxt = target.copy()
            names = sorted(target.files)[:2] + ["data/new/next.dat"]
            version = (target.version[0], target.version[1], target.version[2] + 1)
            lay_out_update(folder, version, names)
            nxt.apply(version, names)
            if not run_launcher(folder):
                bad.append("the next update did not start the game")
            bad += [f"next update: {p}" for p in problems(folder, nxt)]
        if bad:
            failures.append(f"{name}, {free // 1024} KiB free: " + "; ".join(bad[:5]))
            print("  " + failures[-1])
            sys.stdout.flush()
    print(f"{name}: {len(steps)} fillings from 0 to {steps[-1] // 1024} KiB free in "
          f"{time.monotonic() - began:.0f} s; converged after "
          + ", ".join(f"{k} start(s): {v}" for k, v in sorted(converged_counts.items()))
          + (f"; {len(failures)} FAILED" if failures else ""))
    sys.stdout.flush()
    return failures


def main():
    os.makedirs(WORK, exist_ok=True)
    wine_prefix_procs.end_prefix(PREFIX)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=ENV, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    # One program of the prefix stays up, so that each start finds the server running.
    keeper = subprocess.Popen([WINE, PROBE, "sleep", "3600000"], env=ENV,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failures = []
    try:
        with small_disk.SmallDisk(os.path.join(WORK, "disk"), DISK) as disk:
            for name, base, earlier, update in scenarios():
                failures += walk(disk, name, base, earlier, update)
            # Nothing of the test's stays on the disk that is about to go.
            shutil.rmtree(os.path.join(disk.folder, "install"), ignore_errors=True)
    finally:
        keeper.kill()
        keeper.wait()
        wine_prefix_procs.end_prefix(PREFIX)
    print("FAILED" if failures else "passed", f"({len(failures)} fillings with problems)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

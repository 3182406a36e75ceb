#!/usr/bin/env python3
"""qzLauncher over generated sequences of updates, each met by one fault.

A list of cases holds only the shapes someone thought of; this test walks them. Each sequence
is two or three updates in a row on one installation, each update drawn from

  replace   a sub-version that replaces installed files
  add       a sub-version whose files are all new (its backup holds nothing)
  launcher  a sub-version that names only "qzLauncher.exe" (which the launcher never installs)
  full      a full version (from Documents\\pkres, no backup)

and met by one fault at its first start, drawn from

  none      nothing
  missing   a file the update restores or replaces is gone from the installation
  readonly  such a file is read-only
  held      such a file is held open with no sharing through the first start
  kill      the launcher is killed at its k-th file operation (k sampled over the update)

After each update, once the fault is gone and the launcher has started at most twice more, the
installation must hold: the update's version line, every client file the one that version line
says (a model of the update tells which), "Backup" holding exactly the true previous files of
the installed sub-version (none after a full version), no work folder or record left, and the
game started. Without the fault ("none") the first start must already get there.

The sequences are chosen so that every pair of update and fault occurs; how many ran is
printed. The launcher runs without the capability to override file permissions, so that a
read-only file refuses writing as it does for a user (as root, Wine would write it anyway).

usage: update_sequences_test.py WINE_RUNNER LAUNCHER_EXE GAME_EXE PROBE_EXE WORK_DIR [COUNT]
"""
import os
import random
import shutil
import subprocess
import sys
import time

import wine_prefix_procs

WINE, LAUNCHER, GAME, PROBE, WORK = sys.argv[1:6]
COUNT = int(sys.argv[6]) if len(sys.argv) > 6 else 60
PREFIX = os.path.join(WORK, "wineprefix")
ENV = dict(os.environ, WINEPREFIX=PREFIX)
NO_OVERRIDE = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]
KINDS = ["replace", "add", "launcher", "full"]
FAULTS = ["none", "missing", "readonly", "held", "kill"]
BASE_FILES = [f"data/f{i}.dat" for i in range(4)] + ["res/ui/g0.pak", "res/ui/g1.pak"]
# Names that are never client files of the model.
WORK_NAMES = ("backuptemp", "backuptemp.ini", "backupnew", "version.ini.tmp", "TmpPatch")
KILLED = 137  # the exit code of the test build's kill point
GAME_WAIT = 60


def content(name, version):
    rng = random.Random(f"{name}@{version}")
    size = rng.randrange(1, 24) * 1024
    head = f"{name} {version}\n".encode()
    return head + rng.randbytes(size - len(head))


def text(v):
    return ".".join(str(n) for n in v)


class Model:
    """What the installation must hold after each successful update."""

    def __init__(self):
        self.version = (1, 0, 0)
        self.files = {n: content(n, "1.0.0") for n in BASE_FILES}
        self.backup = None  # name -> bytes of the installed sub-version's backup; None: none
        self.added = 0

    def next_update(self, kind, rng):
        a, b, c = self.version
        installed = sorted(self.files)
        if kind == "full":
            version = (a, b + 1, 0)
            names = rng.sample(installed, 2) + [self.new_name()]
        else:
            version = (a, b, c + 1)
            if kind == "replace":
                names = rng.sample(installed, 2)
            elif kind == "add":
                names = [self.new_name(), self.new_name()]
            else:
                names = ["qzLauncher.exe"]
        return Update(kind, version, names)

    def new_name(self):
        self.added += 1
        return f"data/new/n{self.added}.dat"

    def restore_set(self):
        """Names the update puts back from the backup before it installs anything."""
        return set(self.backup) if self.version[2] != 0 and self.backup is not None else set()

    def apply(self, update, missing):
        """The update done; missing: installed names deleted by the user before it."""
        restored = self.restore_set()
        if restored:
            self.files.update(self.backup)
        present = {n for n in self.files if n not in missing or n in restored}
        candidates = [n for n in update.names if n != "qzLauncher.exe"]
        if update.version[2] != 0:
            self.backup = {n: self.files[n] for n in candidates if n in present}
        else:
            self.backup = None
        for n in candidates:
            self.files[n] = content(n, text(update.version))
        self.version = update.version


class Update:
    def __init__(self, kind, version, names):
        self.kind, self.version, self.names = kind, version, names

    def lay_out(self, folder):
        """What the game downloads: the list and the files in Documents\\subver or pkres."""
        for sub in ("subver", "pkres"):
            shutil.rmtree(os.path.join(folder, "Documents", sub), ignore_errors=True)
        sub = "pkres" if self.version[2] == 0 else "subver"
        v = text(self.version)
        lines = [v] + [f"{n} {v} -" for n in self.names]
        write(os.path.join(folder, "Documents", sub, "version.ini"),
              ("\n".join(lines) + "\n").encode())
        for n in self.names:
            write(os.path.join(folder, "Documents", sub, n), content(n, v))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def make_writable(folder):
    for top, dirs, files in os.walk(folder):
        for n in dirs + files:
            try:
                os.chmod(os.path.join(top, n), 0o755 if n in dirs else 0o644)
            except OSError:
                pass


def lay_out_installation(folder, model):
    if os.path.exists(folder):
        make_writable(folder)
        shutil.rmtree(folder)
    write(os.path.join(folder, "version.ini"), (text(model.version) + "\n").encode())
    write(os.path.join(folder, "D3DCompiler_43.dll"), b"d3d")
    write(os.path.join(folder, "dbghelp.dll"), b"dbghelp")
    os.makedirs(os.path.join(folder, "HashRes"))
    for n, data in model.files.items():
        write(os.path.join(folder, n), data)
    shutil.copy(LAUNCHER, os.path.join(folder, "qzLauncher.exe"))
    shutil.copy(GAME, os.path.join(folder, "qzmain.exe"))


def game_starts(folder):
    data = read(os.path.join(folder, "qzmain.log"))
    return data.count(b"\n") if data else 0


def run_launcher(folder, kill_at=None):
    """One start; returns True when it ran to its end (and started the game)."""
    env = dict(ENV)
    if kill_at:
        env["QZ_KILL_AT_FILE_OP"] = str(kill_at)
    before = game_starts(folder)
    code = subprocess.run(NO_OVERRIDE + [WINE, os.path.join(folder, "qzLauncher.exe")], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                          timeout=300).returncode
    if code == KILLED:
        return False
    deadline = time.monotonic() + GAME_WAIT
    while game_starts(folder) <= before and time.monotonic() < deadline:
        time.sleep(0.02)
    return game_starts(folder) > before


class Holder:
    """A Windows process outside the installation holding one of its files."""

    def __init__(self, path):
        self.flag = os.path.join(WORK, "held.flag")
        if os.path.exists(self.flag):
            os.remove(self.flag)
        self.p = subprocess.Popen(NO_OVERRIDE + [WINE, PROBE, "hold", path, self.flag], env=ENV,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not os.path.exists(self.flag):
            if self.p.poll() is not None:
                raise SystemExit(f"the probe could not hold {path} ({self.p.returncode})")
            time.sleep(0.02)

    def release(self):
        os.remove(self.flag)
        self.p.wait(timeout=120)


def version_in(data):
    """The version a client file of the model names in its first line."""
    first = data.split(b"\n", 1)[0].split(b" ")
    return first[1].decode(errors="replace") if len(first) > 1 else "unknown"


def problems(folder, model):
    found = []
    line = (read(os.path.join(folder, "version.ini")) or b"").split(b"\n")[0].strip()
    if line != text(model.version).encode():
        found.append(f"version.ini names {line.decode(errors='replace')}, not "
                     f"{text(model.version)}")
    for n, data in sorted(model.files.items()):
        got = read(os.path.join(folder, n))
        if got is None:
            found.append(f"missing {n}")
        elif got != data:
            found.append(f"{n} is {version_in(got)}, not {version_in(data)}")
    if read(os.path.join(folder, "qzLauncher.exe")) != read(LAUNCHER):
        found.append("qzLauncher.exe was replaced")
    backup = os.path.join(folder, "Backup")
    if model.backup is None:
        if os.path.exists(backup):
            found.append("a Backup is left after a full version")
    else:
        lst = read(os.path.join(backup, "checkinfo.lst"))
        if lst is None:
            found.append("no Backup\\checkinfo.lst")
        else:
            listed = {}
            for entry in lst.decode(errors="replace").split("\n"):
                parts = entry.split()
                if len(parts) >= 2:
                    listed[parts[0]] = int(parts[1])
            want = {n: len(d) for n, d in model.backup.items()}
            if listed != want:
                found.append(f"Backup lists {sorted(listed)}, not {sorted(want)}")
        for n, data in model.backup.items():
            if read(os.path.join(backup, n)) != data:
                found.append(f"Backup\\{n} is not the previous file")
        if read(os.path.join(backup, "backupinfo.ini")) is None:
            found.append("Backup has no record")
    for n in sorted(os.listdir(folder)):
        if n in WORK_NAMES or n.startswith("backupold") or n.startswith("backupkept-"):
            found.append(f"left behind {n}")
    for top, _, files in os.walk(folder):
        for f in files:
            if f.endswith(".qzpart") or f.endswith(".tmp"):
                found.append(f"left behind {os.path.relpath(os.path.join(top, f), folder)}")
    return found


def choose_sequences(rng):
    """COUNT sequences of 2 or 3 updates; every (update, fault) pair is used before any is used
    again, so all twenty occur, in varied neighbours."""
    pairs = [(k, f) for k in KINDS for f in FAULTS]
    pool = []
    out = []
    for i in range(COUNT):
        steps = []
        for _ in range(2 + i % 2):
            if not pool:
                pool = pairs[:]
                rng.shuffle(pool)
            steps.append(pool.pop())
        out.append(steps)
    return out


def run_sequence(number, steps, rng, stats):
    folder = os.path.join(WORK, "install")
    model = Model()
    lay_out_installation(folder, model)
    log = []
    for kind, fault in steps:
        update = model.next_update(kind, rng)
        update.lay_out(folder)
        restore = model.restore_set()
        candidates = [n for n in update.names if n in model.files]
        # The file a fault falls on: one this update puts back or replaces, as a user's
        # installation would have it; a held one is preferably one that is replaced, which
        # fails at once (one the restore needs is waited for, ten seconds).
        touched = sorted(set(candidates) | restore)
        target = None
        if fault in ("missing", "readonly") and touched:
            target = rng.choice(touched)
        if fault == "held" and touched:
            target = rng.choice(candidates or touched)
        if fault in ("missing", "readonly", "held") and target is None:
            fault = "none"  # nothing this update touches: the fault has nowhere to fall
        missing = set()
        holder = None
        kill_at = None
        if fault == "missing":
            os.remove(os.path.join(folder, target))
            missing.add(target)
        elif fault == "readonly":
            os.chmod(os.path.join(folder, target), 0o444)
        elif fault == "held":
            holder = Holder(os.path.join(folder, target).replace("/", "\\"))
        elif fault == "kill":
            span = 4 * (len(update.names) + len(restore)) + 12
            kill_at = rng.randrange(1, span + 1)
        label = f"{kind}/{fault}" + (f" {target}" if target else "") + \
            (f" k={kill_at}" if kill_at else "")
        finished = run_launcher(folder, kill_at)
        if holder:
            holder.release()
        if kill_at:
            stats["kills"] += 0 if finished else 1
        model.apply(update, missing)
        bad = problems(folder, model) if finished else ["not finished"]
        starts = 1
        if fault == "none" and bad:
            log.append(f"{label}: first start: " + "; ".join(bad[:4]))
            return log, False
        while bad and starts < 3:
            finished = run_launcher(folder)
            starts += 1
            bad = problems(folder, model) + ([] if finished else ["the game was not started"])
        stats["starts"] += starts
        log.append(f"{label} -> {text(model.version)} in {starts} start(s)"
                   + (": " + "; ".join(bad[:4]) if bad else ""))
        if bad:
            return log, False
    return log, True


def end_prefix():
    """Ends this test's own Wine processes (its prefix only), the server included."""
    wine_prefix_procs.end_prefix(PREFIX)


def main():
    global NO_OVERRIDE
    os.makedirs(WORK, exist_ok=True)
    probe = os.path.join(WORK, "read-only-probe")
    with open(probe, "w"):
        pass
    os.chmod(probe, 0o444)
    refused = shutil.which("setpriv") and subprocess.run(
        NO_OVERRIDE + ["sh", "-c", f"echo x >> '{probe}'"],
        stderr=subprocess.DEVNULL).returncode != 0
    os.remove(probe)
    if not refused:
        print("NOTE: CAP_DAC_OVERRIDE cannot be dropped here: read-only files open for writing,"
              " so the read-only faults show less")
        NO_OVERRIDE = []
    # A server of this prefix left by an earlier run may hold the capability.
    end_prefix()
    subprocess.run(NO_OVERRIDE + [WINE, "cmd", "/c", "exit"], env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    # One program of the prefix stays up for the whole test, so that each start finds the
    # server running rather than starting one.
    keeper = subprocess.Popen(NO_OVERRIDE + [WINE, PROBE, "sleep", "3600000"], env=ENV,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    rng = random.Random(38)
    stats = {"starts": 0, "kills": 0}
    failed = 0
    began = time.monotonic()
    sequences = choose_sequences(rng)
    try:
        for number, steps in enumerate(sequences, 1):
            log, ok = run_sequence(number, steps, rng, stats)
            print(f"sequence {number:2}: " + " | ".join(log) + ("" if ok else "  FAILED"))
            sys.stdout.flush()
            failed += not ok
    finally:
        keeper.kill()
        keeper.wait()
        end_prefix()
    print(f"{len(sequences)} sequences of {sum(len(s) for s in sequences)} updates ran "
          f"({stats['starts']} starts, {stats['kills']} killed at a file operation) in "
          f"{time.monotonic() - began:.0f} s: " + (f"{failed} FAILED" if failed else "passed"))
    make_writable(os.path.join(WORK, "install"))
    shutil.rmtree(os.path.join(WORK, "install"), ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

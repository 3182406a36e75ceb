#!/usr/bin/env python3
"""qzLauncher killed part-way through a client-file update, then started again.

Two generated installations: a first sub-version update (1.0.0 -> 1.0.1, a backup is made) and
a later sub-version (1.0.1 -> 1.0.2, the 1.0.1 backup is restored first, then a new one made).
An unkilled run of each is timed; the launcher is then killed at moments spread over that run,
either the process alone (as the task manager does) or every process of the test's private Wine
prefix at once, server included (the closest this machine comes to a crash of the whole
session), started again, and every file of the installation is checked by content: the client
files wholly at the new version, the backup holding the true previous files with a list that
matches them, version.ini naming the new version, nothing else left behind, the game started.
Both updates replace the game "qzmain.exe" itself (a kill while it is parked must not leave the
next start without it) and a file whose download is read-only. The launcher runs without the
capability to override file permissions, so that a read-only file refuses writing as it does for
a user (as root Wine would open it for writing and the test would show nothing of it).

Every kill is put down to the phase of the update it met, read from what the cut-short run left
(see phase_met). The moments spread over the run meet the long phases; for each phase that
they missed, the launcher is watched and killed as soon as that phase shows on disk, a few times
at most. The test fails unless its kills met every phase it names.

SCENARIO runs one of the two installations ("first" or "later"; both when it is left out), so
that the two can run side by side: each then needs a work folder of its own.

usage: update_kill_test.py WINE_RUNNER LAUNCHER_EXE GAME_EXE WORK_DIR [SCENARIO [MOMENTS]]
"""
import hashlib
import os
import random
import shutil
import signal
import subprocess
import sys
import time

import wine_prefix_procs

WINE, LAUNCHER, GAME, WORK = sys.argv[1:5]
SCENARIO = sys.argv[5] if len(sys.argv) > 5 else "both"
MOMENTS = int(sys.argv[6]) if len(sys.argv) > 6 else 10
PREFIX = os.path.join(WORK, "wineprefix")
ENV = dict(os.environ, WINEPREFIX=PREFIX)
PHASES = ["game parked", "restore", "backup build", "commit", "parking", "copy", "discard",
          "version write"]
WATCH_TRIES = 12
# Without CAP_DAC_OVERRIDE a read-only file refuses writing, as it does for a user.
NO_OVERRIDE = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]
FOLDERS = ["data/maps", "data/maps/tiles", "data/sound", "res/ui", "res/fonts", "scripts"]


def game_bytes(version):
    """The stand-in game, told apart per version by bytes after its image (it still runs)."""
    data = open(GAME, "rb").read()
    return data + f"\0qzmain {version}".encode() if version else data


def content(name, version, rng_seed):
    """Bytes that tell name and version apart, 16 to 160 KiB (icons: 1 to 4 KiB)."""
    rng = random.Random(f"{name}@{rng_seed}")
    size = rng.randrange(1, 4) * 1024 if "/icons/" in name else rng.randrange(16, 160) * 1024
    head = f"{name} {version}\n".encode()
    return head + rng.randbytes(size - len(head)) if version else head


class Scenario:
    """Files of an installation before the update, and what must be there after it."""

    def __init__(self, title):
        self.title = title
        self.before = {}   # relative path -> bytes
        self.after = {}    # relative path -> bytes that must be there after the update
        self.gone = set()  # relative paths that must not exist after the update
        self.read_only = set()  # relative paths laid out read-only

    def put(self, name, data, stays=True):
        self.before[name] = data
        if stays:
            self.after[name] = data


def common_files(s, version_line):
    s.put("D3DCompiler_43.dll", b"d3d")
    s.put("dbghelp.dll", b"dbghelp")
    s.put("version.ini", version_line.encode(), stays=False)


def base_names():
    return [f"{FOLDERS[i % len(FOLDERS)]}/f{i:03d}.bin" for i in range(240)]


def list_text(version, entries):
    return (version + "\n" + "".join(f"{n} {v} -\n" for n, v in entries)).encode()


def first_update():
    """1.0.0 installed; 1.0.1 in Documents\\subver replaces 180 files and adds 20."""
    s = Scenario("first update 1.0.0 -> 1.0.1")
    common_files(s, "1.0.0\n")
    names = base_names()
    replaced = names[:180]
    added = [f"{FOLDERS[i % len(FOLDERS)]}/n{i:03d}.bin" for i in range(20)]
    s.put("qzmain.exe", game_bytes(""), stays=False)
    for n in names:
        s.put(n, content(n, "1.0.0", 0), stays=n not in replaced)
    entries = [(n, "1.0.1") for n in ["qzmain.exe"] + replaced + added]
    s.put("Documents/subver/version.ini", list_text("1.0.1", entries))
    # A read-only download: its installed copy, and the backup of what it replaced, are too.
    s.read_only.add("Documents/subver/" + replaced[7])
    manifest = []
    for n, _ in entries:
        new, old = (game_bytes("1.0.1"), game_bytes("")) if n == "qzmain.exe" else \
            (content(n, "1.0.1", 1), content(n, "1.0.0", 0))
        s.put("Documents/subver/" + n, new)
        s.after[n] = new
        if n in replaced or n == "qzmain.exe":
            s.after["Backup/" + n] = old
            manifest.append(f"{n} {len(old)}\r\n")
    s.after["Backup/checkinfo.lst"] = "".join(manifest).encode()
    s.version_after = "1.0.1"
    s.restores = False
    return s


def later_update():
    """1.0.1 installed with its backup (as an earlier launcher left it); 1.0.2 in subver
    overlaps 1.0.1's files, adds its own, and lists one 1.0.1 file at 1.0.1."""
    s = Scenario("sub-version with restore 1.0.1 -> 1.0.2")
    common_files(s, "1.0.1\r\n")
    # Many small icons in 1.0.1 alone: putting them back gives the restore a span of its own.
    icons = [f"res/icons/i{i:03d}.png" for i in range(600)]
    names = ["qzmain.exe"] + base_names() + icons
    v1 = names[:151] + icons
    v2 = names[:1] + names[91:231]
    added = [f"{FOLDERS[i % len(FOLDERS)]}/m{i:03d}.bin" for i in range(20)]
    # 1.0.1 installed one file from a read-only download: the installed copy and its backup
    # carry the attribute; 1.0.2 replaces it again from a read-only download.
    ro = names[100]
    s.read_only |= {ro, "Backup/" + ro, "Documents/subver/" + ro}
    manifest = []
    def version_of(n, version, seed):
        return game_bytes(version if seed else "") if n == "qzmain.exe" else \
            content(n, version, seed)

    for n in names:
        base = version_of(n, "1.0.0", 0)
        if n in v1:
            s.put(n, version_of(n, "1.0.1", 1), stays=False)
            s.put("Backup/" + n, base, stays=False)
            manifest.append(f"{n} {len(base)}\r\n")
        else:
            s.put(n, base, stays=False)
        s.after[n] = base  # restored, unless 1.0.2 installs it below
    s.put("Backup/checkinfo.lst", "".join(manifest).encode(), stays=False)
    entries = [(n, "1.0.2") for n in v2 + added] + [(names[1], "1.0.1")]
    s.put("Documents/subver/version.ini", list_text("1.0.2", entries))
    manifest = []
    for n, v in entries:
        if v != "1.0.2":
            continue
        s.put("Documents/subver/" + n, version_of(n, "1.0.2", 2))
        s.after[n] = version_of(n, "1.0.2", 2)
        if n in names:
            base = version_of(n, "1.0.0", 0)
            s.after["Backup/" + n] = base
            manifest.append(f"{n} {len(base)}\r\n")
    s.after["Backup/checkinfo.lst"] = "".join(manifest).encode()
    s.version_after = "1.0.2"
    s.restores = True
    return s


def record_kind(folder):
    try:
        with open(os.path.join(folder, "backuptemp.ini"), "rb") as f:
            return f.read().split(b"\r")[0].decode(errors="replace")
    except OSError:
        return None


def parked_without_copy(folder):
    """A file moved aside by a replacement whose new copy has not been started yet."""
    parking = os.path.join(folder, "backuptemp")
    for top, _, files in os.walk(parking):
        for f in files:
            rel = os.path.relpath(os.path.join(top, f), parking)
            if not os.path.exists(os.path.join(folder, rel)):
                return True
    return False


def phase_met(s, folder):
    """The phase of the update that a run cut short was in, from what it left on disk."""
    kind = record_kind(folder)
    # The game moved aside by a restore or a replacement: the next start must put it back
    # before it checks that the game is there.
    if not os.path.exists(os.path.join(folder, "qzmain.exe")):
        return "game parked"
    if kind == "restore":
        return "restore"
    if os.path.exists(os.path.join(folder, "backupold")) or \
            os.path.exists(os.path.join(folder, "backupnew", "backupinfo.ini")):
        return "commit"
    if os.path.exists(os.path.join(folder, "backupnew")):
        return "backup build"
    if kind == "replace":
        return "parking" if parked_without_copy(folder) else "copy"
    if kind == "discard":
        return "discard"
    if os.path.exists(os.path.join(folder, "version.ini.tmp")):
        return "version write"
    line = open(os.path.join(folder, "version.ini"), "rb").read().split(b"\n")[0].strip()
    if line == s.version_after.encode():
        return "finished"
    # Every client file in place and the version not yet recorded.
    installed = all(os.path.exists(os.path.join(folder, n)) and
                    open(os.path.join(folder, n), "rb").read() == data
                    for n, data in s.after.items() if not n.startswith("Backup/"))
    return "version write" if installed else "before any change"


def watch_trigger(phase):
    """A cheap look at the live folder that is true while the launcher is in that phase."""
    def check(folder):
        if phase == "game parked":
            return not os.path.exists(os.path.join(folder, "qzmain.exe"))
        kind = record_kind(folder)
        if phase == "restore":
            return kind == "restore"
        if phase == "backup build":
            return os.path.exists(os.path.join(folder, "backupnew"))
        if phase == "commit":
            return os.path.exists(os.path.join(folder, "backupold")) or \
                os.path.exists(os.path.join(folder, "backupnew", "backupinfo.ini"))
        if phase in ("parking", "copy"):
            return kind == "replace"
        if phase == "discard":
            return kind == "discard"
        return os.path.exists(os.path.join(folder, "version.ini.tmp"))
    return check


def lay_out(s, folder):
    shutil.rmtree(folder, ignore_errors=True)
    for name, data in s.before.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        if name in s.read_only:
            os.chmod(path, 0o444)
    os.makedirs(os.path.join(folder, "HashRes"), exist_ok=True)
    shutil.copy(LAUNCHER, os.path.join(folder, "qzLauncher.exe"))


def snapshot(folder):
    """Every file below folder (but the game's start log) by its content's digest."""
    out = {}
    for top, _, files in os.walk(folder):
        for f in files:
            rel = os.path.relpath(os.path.join(top, f), folder).replace(os.sep, "/")
            if rel != "qzmain.log":
                out[rel] = hashlib.sha1(open(os.path.join(top, f), "rb").read()).hexdigest()
    return out


def problems(s, folder, reference):
    """What differs from the scenario's required state and from the unkilled run's files."""
    found = []
    snap = snapshot(folder)
    for name, data in s.after.items():
        digest = hashlib.sha1(data).hexdigest()
        if name not in snap:
            found.append(f"missing {name}")
        elif snap[name] != digest:
            found.append(f"wrong content {name}")
    version = open(os.path.join(folder, "version.ini"), "rb").read().split(b"\n")[0].strip()
    if version != s.version_after.encode():
        found.append(f"version.ini names {version.decode(errors='replace')}")
    if reference is not None:
        for name in sorted(set(snap) | set(reference)):
            if name in s.after:
                continue
            if name not in snap:
                found.append(f"missing {name} (the unkilled run has it)")
            elif name not in reference:
                found.append(f"left behind {name}")
            elif snap[name] != reference[name]:
                found.append(f"differs from the unkilled run: {name}")
    return found


def kill_prefix():
    """Ends every process of this test's Wine prefix, the server included."""
    if not wine_prefix_procs.end_prefix(PREFIX):
        raise SystemExit("the test's Wine processes would not end")


def start(folder, log=None):
    """The launcher under the test's prefix; Wine's own messages go to log when one is named."""
    err = open(log, "wb") if log else subprocess.DEVNULL
    try:
        return subprocess.Popen(NO_OVERRIDE + [WINE, os.path.join(folder, "qzLauncher.exe")],
                                env=ENV, stdout=subprocess.DEVNULL, stderr=err)
    finally:
        if log:
            err.close()


def last_lines(path, count=3):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").strip().splitlines()
    except OSError:
        return ""
    return " | ".join(lines[-count:])


def wait_game(folder, timeout=60):
    log = os.path.join(folder, "qzmain.log")
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(log) and os.path.getsize(log) > 0:
            return True
        time.sleep(0.05)
    return False


def timed_run(folder):
    """Runs the launcher to its end; returns (first change to the folder, end) in seconds."""
    listing = sorted(os.listdir(folder))
    begin = time.monotonic()
    p = start(folder)
    first_change = None
    while p.poll() is None:
        if first_change is None and sorted(os.listdir(folder)) != listing:
            first_change = time.monotonic() - begin
        time.sleep(0.002)
    end = time.monotonic() - begin
    return (first_change if first_change is not None else 0.0), end


def freeze_in_parking(p, folder):
    """Between a file's move aside and the start of its new copy there is only a moment, which
    a kill after a delay meets by luck. The launcher is stopped at short random intervals and
    the folder read while it stands still; it is left stopped (and then killed) once a file is
    parked without its copy, or let go on when the replacement ends without that."""
    while p.poll() is None:
        os.kill(p.pid, signal.SIGSTOP)
        if record_kind(folder) != "replace":
            break
        if parked_without_copy(folder):
            return
        os.kill(p.pid, signal.SIGCONT)
        time.sleep(random.uniform(0, 0.01))
    if p.poll() is None:
        os.kill(p.pid, signal.SIGCONT)


def kill_and_restart(s, folder, reference, whole, at=None, watch=None, delay=0.0):
    """Lays the installation out, starts the launcher, kills it at a moment (at seconds) or once
    the watched phase shows, starts it again and checks every file. Returns (phase met,
    problems)."""
    lay_out(s, folder)
    p = start(folder)
    if watch is None:
        time.sleep(at)
        label = f"at {at:5.2f} s"
    else:
        trigger = watch_trigger(watch)
        begin = time.monotonic()
        while p.poll() is None and not trigger(folder):
            pass
        if watch == "parking":
            freeze_in_parking(p, folder)
        elif delay:
            time.sleep(delay)
        label = f"watching {watch} ({time.monotonic() - begin:.2f} s)"
    if whole:
        kill_prefix()
    else:
        p.kill()
    p.wait()
    # What the cut-short run left, to show which step each kill met.
    left = [n for n in sorted(os.listdir(folder))
            if n.lower().startswith("backup") and n != "Backup"]
    kind = record_kind(folder)
    if kind is not None:
        left[left.index("backuptemp.ini")] = f"backuptemp.ini: {kind}"
    finished_before = os.path.exists(os.path.join(folder, "qzmain.log"))
    phase = "finished" if finished_before else phase_met(s, folder)
    if finished_before:
        os.remove(os.path.join(folder, "qzmain.log"))
    log = os.path.join(WORK, "restart.log")
    p = start(folder, log)
    try:
        status = p.wait(timeout=300)
    except subprocess.TimeoutExpired:
        p.kill()
        status = "still running after 300 s"
    started = wait_game(folder)
    bad = problems(s, folder, reference)
    if not started:
        # What Wine said tells a launcher that never ran from one that ran and did nothing.
        bad.insert(0, f"the game was not started (the launcher's status {status}; Wine said: "
                      f"{last_lines(log) or 'nothing'})")
    how = "whole Wine" if whole else "process"
    note = f" (left {', '.join(left) or 'no work folder'})" if not finished_before else ""
    print(f"  kill {how:10} {label}: {phase}{note}: "
          + (f"{len(bad)} problems: " + "; ".join(bad[:6]) if bad else "ok"))
    sys.stdout.flush()
    return phase, bad


def main():
    global NO_OVERRIDE
    os.makedirs(WORK, exist_ok=True)
    probe = os.path.join(WORK, "read-only-probe")
    with open(probe, "w"):
        pass
    os.chmod(probe, 0o444)
    refused = subprocess.run(NO_OVERRIDE + ["sh", "-c", f"echo x >> '{probe}'"],
                             stderr=subprocess.DEVNULL).returncode != 0
    os.remove(probe)
    if not refused:
        print("NOTE: CAP_DAC_OVERRIDE cannot be dropped here: a read-only file opens for writing,"
              " so the read-only files of the updates show nothing")
        NO_OVERRIDE = []
    # A server of this prefix left from an earlier run may hold the capability.
    kill_prefix()
    # A new prefix takes a while to make: not part of any timing.
    subprocess.run(NO_OVERRIDE + [WINE, "cmd", "/c", "exit"], env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    failures = 0
    random.seed(24)
    met = set()
    scenarios = {"first": [first_update], "later": [later_update],
                 "both": [first_update, later_update]}.get(SCENARIO)
    if scenarios is None:
        print(f"unknown scenario {SCENARIO}: first, later or both")
        return 2
    required = set()
    for s in (make() for make in scenarios):
        folder = os.path.join(WORK, "install")
        # The first run after the prefix was made starts Wine's services and runs slow: the
        # moments are taken from a second one.
        for _ in range(2):
            lay_out(s, folder)
            first, end = timed_run(folder)
            if not wait_game(folder):
                print(f"{s.title}: unkilled run: the game was not started")
                return 1
        reference = snapshot(folder)
        bad = problems(s, folder, None)
        print(f"{s.title}: unkilled run {end:.2f} s, first change at {first:.2f} s"
              + (": " + "; ".join(bad[:5]) if bad else ""))
        if bad:
            return 1
        # Moments from just before the first change to the end, alternating the two kinds of
        # kill so that both meet every phase of the update.
        span = end - first
        for i in range(MOMENTS):
            at = max(0.0, first - 0.05) + span * (i + 0.5) / MOMENTS
            phase, bad = kill_and_restart(s, folder, reference, whole=i % 2 == 1, at=at)
            met.add(phase)
            failures += bool(bad)
        # Then each phase this installation answers for, if still missed, watched for and killed
        # as soon as it shows. The restore parks the game for a span of its own; a replacement
        # only for the moment between the move aside and the copy in. The later update answers
        # for the phases only it has, and for the commit: the first update's is a single rename,
        # which the later one's (old backup aside, new one in, old one deleted) outlasts. The
        # first answers for the rest (its files move in without a restore first, so their
        # moments are easier to meet).
        own = ["restore", "game parked", "commit"]
        expected = [p for p in PHASES if (p in own) == s.restores]
        required.update(expected)
        for phase in expected:
            for i in range(WATCH_TRIES):
                if phase in met:
                    break
                got, bad = kill_and_restart(s, folder, reference, whole=i % 2 == 1,
                                            watch=phase, delay=random.uniform(0, 0.2)
                                            if phase == "copy" else 0.0)
                met.add(got)
                failures += bool(bad)
    missed = [p for p in PHASES if p in required and p not in met]
    if missed:
        print(f"no kill met {', '.join(missed)}")
        failures += 1
    shutil.rmtree(os.path.join(WORK, "install"), ignore_errors=True)
    print("FAILED" if failures else "passed", f"({failures} runs with problems)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Two qzLauncher starts on one installation: the second never acts beside the first.

The first launcher (the test build) is held at its k-th file operation of a sub-version update
(QZ_PAUSE_AT_FILE_OP) while a second one starts, for k spread over the update: the backup,
the parking and copying of the replacement, the version write. While the first is held the
second must say that it waits (its debug trace, read through Wine's seh channel) and must
change nothing in the installation; once the first goes on, both end, each starts the game, and
the installation holds the update exactly once: the new files, the true previous files in
"Backup", the new version line, no work folder. The second is also started through another drive letter mapped to the installation: it
must meet the same lock. Then the two ends of the wait:
  - the first killed while it is held (its lock is abandoned): the second takes over, ends the
    update the first cut short and starts the game;
  - the first held past the second's whole wait (shortened through QZ_LOCK_WAIT_MS): the second
    says so, touches nothing and starts no game; the first still ends the update.

usage: launcher_lock_test.py WINE_RUNNER LAUNCHER_EXE GAME_EXE WORK_DIR
"""
import os
import random
import shutil
import subprocess
import sys
import time

import wine_prefix_procs
from host_files import read, windows_path, write

WINE, LAUNCHER, GAME, WORK = sys.argv[1:5]
PREFIX = os.path.join(WORK, "wineprefix")
SECOND_TRACE = os.path.join(WORK, "second.trace")  # the second launcher's debug trace
ENV = dict(os.environ, WINEPREFIX=PREFIX)
TRACE = "-all,err+module,warn+seh"  # OutputDebugString is traced on the seh channel
WAITING = "another launcher is updating this installation; waiting"
GAVE_UP = "another launcher kept this installation for the whole wait"
NAMES = [f"data/f{i}.dat" for i in range(8)] + ["res/ui/g0.pak", "res/ui/g1.pak"]
REPLACED = NAMES[:6]
ADDED = ["data/new/n0.dat"]
WAIT = 120  # bound on every wait of the test for a program's step


def content(name, version):
    rng = random.Random(f"{name}@{version}")
    head = f"{name} {version}\n".encode()
    return head + rng.randbytes(rng.randrange(2, 40) * 1024 - len(head))


def lay_out(folder):
    shutil.rmtree(folder, ignore_errors=True)
    write(os.path.join(folder, "version.ini"), b"1.0.0\n")
    write(os.path.join(folder, "D3DCompiler_43.dll"), b"d3d")
    write(os.path.join(folder, "dbghelp.dll"), b"dbghelp")
    os.makedirs(os.path.join(folder, "HashRes"))
    for n in NAMES:
        write(os.path.join(folder, n), content(n, "1.0.0"))
    lines = ["1.0.1"] + [f"{n} 1.0.1 -" for n in REPLACED + ADDED]
    write(os.path.join(folder, "Documents", "subver", "version.ini"),
          ("\n".join(lines) + "\n").encode())
    for n in REPLACED + ADDED:
        write(os.path.join(folder, "Documents", "subver", n), content(n, "1.0.1"))
    shutil.copy(LAUNCHER, os.path.join(folder, "qzLauncher.exe"))
    shutil.copy(GAME, os.path.join(folder, "qzmain.exe"))


def snapshot(folder):
    out = {}
    for top, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(top, f)
            out[os.path.relpath(path, folder)] = read(path)
    return out


def problems(folder):
    """What differs from the update installed once, whole."""
    found = []
    line = (read(os.path.join(folder, "version.ini")) or b"").split(b"\n")[0].strip()
    if line != b"1.0.1":
        found.append(f"version.ini names {line.decode(errors='replace')}")
    for n in NAMES + ADDED:
        want = content(n, "1.0.1" if n in REPLACED + ADDED else "1.0.0")
        if read(os.path.join(folder, n)) != want:
            found.append(f"{n} is not its 1.0.1 file")
    for n in REPLACED:
        if read(os.path.join(folder, "Backup", n)) != content(n, "1.0.0"):
            found.append(f"Backup\\{n} is not the previous file")
    listed = (read(os.path.join(folder, "Backup", "checkinfo.lst")) or b"").decode(errors="replace")
    if sorted(l.split()[0] for l in listed.splitlines() if l.strip()) != sorted(REPLACED):
        found.append("Backup\\checkinfo.lst does not list the replaced files")
    for n in sorted(os.listdir(folder)):
        if n.startswith("backup") or n.endswith(".tmp"):
            found.append(f"left behind {n}")
    return found


def game_starts(folder):
    data = read(os.path.join(folder, "qzmain.log"))
    return data.count(b"\n") if data else 0


def start(folder, env_extra, trace_file=None, exe=None):
    """exe: the launcher as Windows names it, when not by its folder's host path."""
    env = dict(ENV, **env_extra)
    err = subprocess.DEVNULL
    if trace_file:
        env["WINEDEBUG"] = TRACE
        err = open(trace_file, "wb")
    p = subprocess.Popen([WINE, exe or os.path.join(folder, "qzLauncher.exe")], env=env,
                         stdout=subprocess.DEVNULL, stderr=err)
    if trace_file:
        err.close()
    return p


def wait_until(check, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.05)
    return check()


def traced(path, text):
    return text in (read(path) or b"").decode(errors="replace")


def wait_games(folder, count):
    return wait_until(lambda: game_starts(folder) >= count, 60)


def hold_first(folder, k, exe=None):
    """Lays the installation out and starts the first launcher (as exe names it) held at its
    k-th file operation; None when it ended first."""
    lay_out(folder)
    flag = os.path.join(WORK, "paused.flag")
    if os.path.exists(flag):
        os.remove(flag)
    first = start(folder, {"QZ_PAUSE_AT_FILE_OP": str(k), "QZ_PAUSE_FLAG": windows_path(flag)},
                  exe=exe)
    if not wait_until(lambda: os.path.exists(flag) or first.poll() is not None):
        first.kill()
        raise SystemExit(f"k={k}: the first launcher neither paused nor ended")
    if not os.path.exists(flag):
        first.wait()
        return None, flag
    return first, flag


def second_waits(folder, k, trace, exes=(None, None)):
    """The first held at k, the second started (each as exes names it, by default by the
    folder's host path): it must wait and touch nothing. Returns (first, second, flag, problems)
    with both still running, or None when k is past the end."""
    first, flag = hold_first(folder, k, exes[0])
    if first is None:
        return None
    before = snapshot(folder)
    second = start(folder, {}, trace, exes[1])
    bad = []
    if not wait_until(lambda: traced(trace, WAITING) or second.poll() is not None):
        bad.append("the second launcher neither said that it waits nor ended")
    elif not traced(trace, WAITING):
        bad.append("the second launcher did not wait for the first")
    if snapshot(folder) != before:
        changed = sorted(n for n in set(before) | set(snapshot(folder))
                         if before.get(n) != read(os.path.join(folder, n)))
        bad.append("the second launcher changed the installation under the first: "
                   + ", ".join(changed[:5]))
    return first, second, flag, bad


def case_both_end(folder, k, exes=(None, None)):
    held = second_waits(folder, k, SECOND_TRACE, exes)
    if held is None:
        return None
    first, second, flag, bad = held
    os.remove(flag)
    for p in (first, second):
        try:
            p.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            p.kill()
            bad.append("a launcher did not end")
    if not wait_games(folder, 2):
        bad.append(f"the game was started {game_starts(folder)} times, not twice")
    return bad + problems(folder)


def case_first_killed(folder, k):
    held = second_waits(folder, k, SECOND_TRACE)
    if held is None:
        return None
    first, second, flag, bad = held
    first.kill()
    first.wait()
    try:
        second.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        second.kill()
        bad.append("the second launcher did not end after the first was killed")
    os.remove(flag)
    if not wait_games(folder, 1):
        bad.append("the second launcher did not start the game")
    return bad + problems(folder)


def case_wait_runs_out(folder, k):
    first, flag = hold_first(folder, k)
    if first is None:
        return None
    before = snapshot(folder)
    second = start(folder, {"QZ_LOCK_WAIT_MS": "1500"}, SECOND_TRACE)
    bad = []
    try:
        second.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        second.kill()
        bad.append("the second launcher did not give up")
    if not traced(SECOND_TRACE, GAVE_UP):
        bad.append("the second launcher did not say that it gave up")
    if snapshot(folder) != before:
        bad.append("the second launcher changed the installation under the first")
    if game_starts(folder):
        bad.append("the second launcher started the game into a half-done update")
    os.remove(flag)
    first.wait(timeout=WAIT)
    if not wait_games(folder, 1):
        bad.append("the first launcher did not start the game")
    return bad + problems(folder)


def case_other_drive_letter(folder, k):
    """The second launcher started through another drive letter mapped to the installation (a
    "subst", a mapped share: here a link in the prefix's dosdevices): the same folder, so the
    same lock."""
    letter = os.path.join(PREFIX, "dosdevices", "y:")
    if os.path.lexists(letter):
        os.remove(letter)
    os.symlink(os.path.abspath(folder), letter)
    # The first named through drive Z: in so many words: given its host path, Wine would name
    # it through the longest mapping of its folder, Y: as well.
    first = windows_path(os.path.join(folder, "qzLauncher.exe"))
    try:
        return case_both_end(folder, k, (first, "y:\\qzLauncher.exe"))
    finally:
        os.remove(letter)


def main():
    os.makedirs(WORK, exist_ok=True)
    wine_prefix_procs.end_prefix(PREFIX)
    subprocess.run([WINE, "cmd", "/c", "exit"], env=ENV, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    folder = os.path.join(WORK, "install")
    # The update's file operations: the backup's copies and records (about 15), then the
    # replacement's parking and copies (about 20), then the version write and the clean-up.
    cases = [(case_both_end, k) for k in (1, 4, 7, 10, 13, 16, 19, 22, 25, 28)]
    cases += [(case_first_killed, 9), (case_first_killed, 28), (case_wait_runs_out, 22)]
    cases += [(case_other_drive_letter, k) for k in (4, 16, 25)]
    failures = 0
    ran = 0
    try:
        for case, k in cases:
            bad = case(folder, k)
            if bad is None:
                print(f"{case.__name__} k={k}: the update has fewer file operations; not run")
                continue
            ran += 1
            failures += bool(bad)
            print(f"{case.__name__} k={k}: " + ("; ".join(bad[:5]) if bad else "ok"))
            sys.stdout.flush()
    finally:
        wine_prefix_procs.end_prefix(PREFIX)
    # The spread must meet the update, not only its start.
    if ran < 8:
        print(f"only {ran} cases met the update")
        failures += 1
    shutil.rmtree(folder, ignore_errors=True)
    print("FAILED" if failures else "passed", f"({ran} cases ran, {failures} with problems)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

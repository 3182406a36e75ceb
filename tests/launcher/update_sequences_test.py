#!/usr/bin/env python3
"""qzLauncher walked through generated states of an installation: sequences of updates, each
met by a fault, the states a user's machine reaches.

A list of cases holds only the shapes someone thought of; this test walks them. Each sequence
is two or three updates in a row on one installation, each drawn from

  replace   a sub-version that replaces installed files
  add       a sub-version whose files are all new (its backup holds nothing)
  launcher  a sub-version naming only the launcher, in any letter case (it never installs it)
  full      a full version (from Documents\\pkres, no backup)

with a list of one of the shapes: plain; a name listed twice (exactly, in other letter case, or
with "\\" for "/"); names spelled otherwise than the installed files; lists in both "subver"
and "pkres" (the sub-version's taken first; a full version's list in both; or an old list left
in "subver" that names the installed version, so that nothing is due). Each update meets one
fault:

  none          nothing
  missing       a file the update restores or replaces is gone from the installation
  read-only     such a file is read-only
  held          such a file is held open with no sharing through the first start
  damage        a record or copy of the installed sub-version's backup deleted, truncated,
                garbled or read-only, or the whole "Backup" deleted
  version-ro    the installed "version.ini" is read-only
  kill          the launcher is killed at its k-th file operation (k drawn over the update)
  recovery-kill killed so, and the start after it killed too, at its own k-th operation
  second        a second launcher is started while the first waits at its k-th operation
  disk-full     the installation's disk is full at a drawn write of the start (a tmpfs with a
                filler leaving that many bytes), and freed after it
  kill-damage   killed at the k-th file operation of an update that restores the backup, then
                the whole "Backup", its list or one copy deleted before the next start
  held-copy     a copy of the backup the update restores held with no sharing through the
                first start: it must still go back, exactly
  spelled       the installed "version.ini" (and half the time the downloaded list) saved by an
                editor: with a UTF-8 byte-order mark, or in UTF-16 with or without one; the
                first start must install

Some sequences also hold an installed file of more than 2 GiB (sparse) that a sub-version
replaces and the next one puts back, and a few lose the installed "version.ini" (deleted,
truncated, garbled): no start can tell then which version the files are, so what is checked
is that a start changes no client file and starts the game, and (with --repair-tools) that a
repair to a full version then installs every file it lists and records its line.

The rule checked after each update: once the fault is gone, at most three ordinary starts end
with the version line naming what the files are (the model of the updates and of the damage
says which contents each file may have), "Backup" holding the previous files of the installed
sub-version (none after a full version), no work folder or record left, and the game started;
without a fault the first start gets there. The next update of the sequence, and one more
after its last, must then install at its first start.

Only the test build has the hooks that the kill, recovery-kill and second faults need; without
--hooks (the shipped 32-bit image) they are skipped and the test says so.

A few sequences run a repair by QzWebHelper (from the folder given by --repair-tools, with
repair_probe.exe clicking it) to a new full version, and start a launcher while the repair
waits at one of its stop points (each named one, or its k-th file operation): that
launcher must change nothing while the repair runs, and the repair must install. Others kill
the repair (not resumed) at each of those points, and ordinary starts follow: they must end
with the line naming the files, the repair's full version once its new data folders were
whole (no record of the old ones' copy left), the installed one before. And a double click
while the game closes: a second launcher started while the first waits for the game, the game
ending during that wait; the pair must install the update without a further start. And the
repair asked for while a launcher shows its box ("D3DCompiler_43.dll" missing): the launcher
starts no game, and the repair installs.

usage: update_sequences_test.py [--hooks] [--repair-tools DIR] [--part drawn|fixed] WINE_RUNNER
                                LAUNCHER_EXE GAME_EXE PROBE_EXE WORK_DIR
  --part drawn  only the drawn sequences of the walk; --part fixed only the fixed ones after them
                (the file of over 2 GiB, the lost version line, the repair's stop points). The
                two parts are two tests that run side by side, each in its own WORK_DIR; each
                checks that its own states were all met. Without it, the whole walk.
environment:
  UPDATE_SEQUENCES_SEED   seed of the walk (default 43); "random" draws one
  UPDATE_SEQUENCES_COUNT  sequences to walk (default 30; a larger walk: 300)
  UPDATE_SEQUENCES_ONLY   comma-separated sequence numbers of a walk (same seed and count) to
                          run alone: a failing sequence is printed with the line that replays it
The launcher runs without the capability to override file permissions, so that a read-only
file refuses writing as it does for a user (as root, Wine would write it anyway).
"""
import os
import random
import shutil
import subprocess
import sys
import time

import sequence_faults as faults
import sequence_model as sm
import sequence_recovery
import sequence_repair
import wine_prefix_procs


def options(argv):
    hooks, tools, part, rest = False, None, None, []
    it = iter(argv)
    for a in it:
        if a == "--hooks":
            hooks = True
        elif a == "--repair-tools":
            tools = next(it)
        elif a == "--part":
            part = next(it)
            if part not in ("drawn", "fixed"):
                sys.exit(f"--part takes drawn or fixed, not {part}")
        else:
            rest.append(a)
    return hooks, tools, part, rest


HOOKS, REPAIR_TOOLS, PART, ARGS = options(sys.argv[1:])
WINE, LAUNCHER, GAME, PROBE, WORK = ARGS[:5]
PREFIX = os.path.join(WORK, "wineprefix")
ENV = dict(os.environ, WINEPREFIX=PREFIX)
for name in ("QZ_KILL_AT_FILE_OP", "QZ_PAUSE_AT_FILE_OP", "QZ_PAUSE_FLAG"):
    ENV.pop(name, None)
NO_OVERRIDE = ["setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"]
KINDS = ["replace", "add", "launcher", "full"]
HOOK_FAULTS = ["kill", "recovery-kill", "second", "kill-damage"]
# Damage has thirteen kinds (sequence_faults.BACKUP_DAMAGE): it comes up more often.
FAULTS = ["none", "missing", "read-only", "held", "damage", "damage", "damage", "version-ro",
          "disk-full", "held-copy", "spelled"] + HOOK_FAULTS
# Faults that fall on the installed sub-version's backup: the update before is a sub-version
# that replaces files.
BACKUP_FAULTS = ("damage", "held-copy", "kill-damage")
SHAPES = ["plain", "plain", "plain", "dup-exact", "dup-case", "dup-slash", "respelled", "both"]
# Names that are never client files of the model.
WORK_NAMES = ("backuptemp", "backuptemp.ini", "backupnew", "version.ini.tmp", "tmppatch")
KILLED = 137  # the exit code of the test build's kill point
GAME_WAIT = 60
SECOND_GRACE = 5  # how long the second launcher is given while the first one waits
BIG_SEQUENCES = 1
VERSION_LOST = ["deleted", "truncated", "garbled"]
# The repair tool's named stop points (repair_tool/repair_worker.cpp), and its file operations.
REPAIR_STOPS = ["locked", "downloaded", "unpacked", "merged", "backedup", "cleared", "copied",
                "released", "installed", "op", "op"]
# Where a repair is killed: each stop point, and file operations drawn over its whole run.
REPAIR_KILLS = REPAIR_STOPS + ["op", "op"]


def game_starts(folder):
    data = sm.read_small(os.path.join(folder, "qzmain.log"))
    return data.count(b"\n") if data else 0


def start(folder, extra=None):
    env = dict(ENV, **(extra or {}))
    return subprocess.Popen(NO_OVERRIDE + [WINE, os.path.join(folder, "qzLauncher.exe")], env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def finish(p, timeout=300):
    try:
        return p.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None


def wait_game(folder, before):
    deadline = time.monotonic() + GAME_WAIT
    while game_starts(folder) <= before and time.monotonic() < deadline:
        time.sleep(0.02)
    return game_starts(folder) > before


def games_running(folder):
    """The stand-in games still running from folder, as Wine names them in /proc (the program's
    Unix or Windows path)."""
    unix = os.path.join(os.path.abspath(folder), "qzmain.exe")
    windows = "Z:" + unix.replace("/", "\\")
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                first = f.read().split(b"\0")[0].decode("utf-8", "replace")
        except OSError:
            continue
        if first.lower() in (unix.lower(), windows.lower()):
            found.append(int(pid))
    return found


def wait_games_ended(folder):
    """Waits until no game of an earlier step runs from folder: one that a loaded machine was
    slow to start would otherwise find a "qzmain.stay" laid for a later step and stay too."""
    deadline = time.monotonic() + GAME_WAIT
    while games_running(folder) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not games_running(folder)


def run_launcher(folder, extra=None, game=True):
    """One start; True when it ran to its end and started the game (game=False: when it ran to
    its end; on a full disk the game cannot even write its start down)."""
    before = game_starts(folder)
    code = finish(start(folder, extra))
    if code == KILLED or code is None:
        return False
    return wait_game(folder, before) if game else True


def run_pair(folder, k):
    """A second launcher started while the first waits at its k-th file operation. Returns
    what happened, for the label."""
    flag = os.path.join(WORK, "pause.flag")
    if os.path.exists(flag):
        os.remove(flag)
    before = game_starts(folder)
    first = start(folder, {"QZ_PAUSE_AT_FILE_OP": str(k),
                           "QZ_PAUSE_FLAG": "Z:" + flag.replace("/", "\\")})
    deadline = time.monotonic() + 120
    while not os.path.exists(flag) and first.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    paused = os.path.exists(flag)
    second = start(folder)
    deadline = time.monotonic() + SECOND_GRACE
    while second.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    second_done = second.poll() is not None
    if os.path.exists(flag):
        os.remove(flag)
    finish(first)
    finish(second)
    wait_game(folder, before)
    if not paused:
        return "k past the first's last operation", False
    return ("the second ended while the first waited" if second_done
            else "the second waited for the first"), True


def lay_out_installation(folder, model):
    if os.path.exists(folder):
        sm.make_writable(folder)
        shutil.rmtree(folder)
    os.makedirs(folder)
    with open(os.path.join(folder, "version.ini"), "wb") as f:
        f.write((sm.text(model.version) + "\n").encode())
    for name, data in (("D3DCompiler_43.dll", b"d3d"), ("dbghelp.dll", b"dbghelp")):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    os.makedirs(os.path.join(folder, "HashRes"))
    for n, tags in model.files.items():
        sm.write_content(os.path.join(folder, n), n, next(iter(tags)))
    shutil.copy(LAUNCHER, os.path.join(folder, "qzLauncher.exe"))
    shutil.copy(GAME, os.path.join(folder, "qzmain.exe"))


def file_index(folder):
    """Every file below folder by its name as Windows compares names; a name held by two files
    (possible only on this file system) is a fault of its own."""
    index, clashes = {}, []
    for top, _, files in os.walk(folder):
        for f in files:
            rel = os.path.relpath(os.path.join(top, f), folder).replace(os.sep, "/")
            key = rel.lower()
            if key in index:
                clashes.append(f"two files named {rel} and {index[key][0]}")
            index.setdefault(key, (rel, os.path.join(top, f)))
    return index, clashes


def tags_text(tags):
    return "/".join(sorted("absent" if t is None else t for t in tags))


def check_file(found, index, name, tags, model, where=""):
    entry = index.get(name.lower())
    if entry is None:
        if None not in tags:
            found.append(f"missing {where}{name}")
        return
    if not any(t is not None and sm.holds(entry[1], name, t, model.garbled.get(name))
               for t in tags):
        found.append(f"{where}{name} is {sm.describe(entry[1], name)}, not {tags_text(tags)}")


def problems(folder, model):
    found = []
    line = (sm.read_small(os.path.join(folder, "version.ini")) or b"").split(b"\n")[0].strip()
    if model.version is not None and line != sm.text(model.version).encode():
        found.append(f"version.ini names {line.decode(errors='replace') or 'nothing'}, not "
                     f"{sm.text(model.version)}")
    index, clashes = file_index(folder)
    found += clashes
    for n, tags in sorted(model.files.items()):
        check_file(found, index, n, tags, model)
    launcher = index.get("qzlauncher.exe")
    if launcher is None or sm.read_small(launcher[1]) != sm.read_small(LAUNCHER):
        found.append("qzLauncher.exe was replaced")
    backup_files = {k[len("backup/"):]: v for k, v in index.items() if k.startswith("backup/")}
    if model.backup_damage is not None:
        pass  # the test damaged it and no update has run since: nothing of the launcher's
    elif model.backup is None:
        if faults.find_ci(folder, "Backup"):
            found.append("a Backup is left after a full version")
    else:
        listed = {}
        lst = backup_files.get("checkinfo.lst")
        if lst is None:
            found.append("no Backup\\checkinfo.lst")
        else:
            for entry in (sm.read_small(lst[1]) or b"").decode(errors="replace").split("\n"):
                parts = entry.split()
                if len(parts) >= 2:
                    key = parts[0].replace("\\", "/").lower()
                    if key in listed:
                        found.append(f"Backup lists {parts[0]} twice")
                    listed[key] = int(parts[1])
        if "backupinfo.ini" not in backup_files:
            found.append("Backup has no record")
        want = {n.lower(): n for n in model.backup}
        for key in sorted(set(listed) - set(want) - model.backup_extra):
            found.append(f"Backup lists {key}, which the update did not replace")
        for key, n in sorted(want.items()):
            tags, required = model.backup[n]
            if key not in listed:
                if required:
                    found.append(f"Backup does not list {n}")
                continue
            entry = backup_files.get(key)
            if entry is None:
                found.append(f"no Backup\\{n}")
                continue
            if os.path.getsize(entry[1]) != listed[key]:
                found.append(f"Backup lists {n} at {listed[key]} bytes, its copy has "
                             f"{os.path.getsize(entry[1])}")
            check_file(found, {key: entry}, n, tags, model, "Backup\\")
    for n in sorted(os.listdir(folder)):
        low = n.lower()
        if low in WORK_NAMES or low.startswith("backupold") or low.startswith("backupkept-"):
            found.append(f"left behind {n}")
    for key, (rel, _) in index.items():
        if key.endswith(".qzpart") or key.endswith(".tmp"):
            found.append(f"left behind {rel}")
    return found


def converge(folder, model, budget, started=0, ignored=lambda problem: False):
    """Ordinary starts until the installation holds the rule, at most budget of them; problems
    for which ignored() is true do not count."""
    def found():
        return [p for p in problems(folder, model) if not ignored(p)]
    starts = 0
    bad = found() if started else ["not started yet"]
    while bad and starts < budget:
        finished = run_launcher(folder)
        starts += 1
        bad = found() + ([] if finished else ["the game was not started"])
    return starts, bad


def written_by(update, folder):
    """How many bytes a start writes for the update: the new files and the backup copies of
    the installed ones (the restore and the records take little more)."""
    size = 0
    for n in update.names:
        if n in sm.LAUNCHER_NAMES:
            continue
        size += len(sm.small_content(n, sm.text(update.version)))
        installed = faults.find_ci(folder, n)
        if installed:
            size += os.path.getsize(installed)
    return size


class Walk:
    def __init__(self, seed, count):
        self.seed, self.count = seed, count
        self.stats = {"steps": 0, "starts": 0, "kills": 0, "pauses": 0, "full": 0}
        self.repair = None
        self.met = {}          # fault -> times it met its state
        self.damage_met = {}   # (what, how) -> times done
        self.disk = faults.SmallDisk(os.path.join(WORK, "disk"))

    def meet(self, fault):
        self.met[fault] = self.met.get(fault, 0) + 1

    def pick_damage(self, model, wanted=0):
        """The wanted kind of damage (an index into BACKUP_DAMAGE, drawn with the sequence so
        that a replay does the same), or the next one after it that this backup can take."""
        options = faults.applicable_backup_damage(model)
        if not options:
            return None
        order = faults.BACKUP_DAMAGE[wanted:] + faults.BACKUP_DAMAGE[:wanted]
        return [o for o in order if o in options][0]

    def run_step(self, folder, model, step, rng):
        kind, fault, shape = step[:3]
        if kind == "repair":
            return self.run_repair(folder, model, fault.split(":")[1], rng)
        if kind == "repair-killed":
            return self.run_repair_killed(folder, model, fault.split(":")[1], rng)
        if fault == "second-in-wait":
            return self.run_second_in_wait(folder, model, kind, rng)
        if kind == "repair-beside-box":
            return self.run_repair_beside_box(folder, model, rng)
        update = model.next_update(kind, rng, shape, big_first=step_big(step))
        update.lay_out(folder)
        restore = model.restore_names()
        candidates = [n for n in update.names if n in model.files]
        touched = sorted(set(candidates) | restore)
        effects, missing, note = {}, set(), ""
        budget = 1 if fault == "none" else 3
        first_started = 0  # a faulty start that ran to its end: checked before another
        self.stats["steps"] += 1
        present = [n for n in touched if faults.find_ci(folder, n)]
        if fault in ("missing", "read-only", "held") and not present:
            # Said, and the update still runs and is checked, as one without a fault.
            note, fault, budget = " (nothing this update touches: no fault)", "none", 1
        elif fault == "damage" and self.pick_damage(model, step_damage(step)) is None:
            note, fault, budget = " (no backup to damage: no fault)", "none", 1
        elif fault in ("held-copy", "kill-damage") and not model.restore_names():
            note, fault, budget = " (no backup to restore: no fault)", "none", 1
        elif fault == "spelled":
            budget = 1
        if fault in ("missing", "read-only", "held"):
            held = [n for n in candidates if n in present]
            target = rng.choice(held if fault == "held" and held else present)
            note = " " + target
            path = faults.find_ci(folder, target)
            if fault == "missing":
                os.remove(path)
                missing.add(target)
            elif fault == "read-only":
                os.chmod(path, 0o444)
            else:
                holder = faults.Holder(self.probe, "Z:" + path.replace("/", "\\"),
                                       os.path.join(WORK, "held.flag"))
                first_started = run_launcher(folder)
                self.stats["starts"] += 1
                holder.release()
            self.meet(fault)
        elif fault == "damage":
            choice = self.pick_damage(model, step_damage(step))
            self.damage_met[choice] = self.damage_met.get(choice, 0) + 1
            what, how = choice
            done = faults.damage_backup(folder, model, what, how, rng)
            if done is None:
                raise SystemExit(f"the model's backup is not on disk: {what} {how}")
            label, effects = done
            model.backup_damage = effects
            note = " " + label
            self.meet(fault)
        elif fault == "version-ro":
            os.chmod(os.path.join(folder, "version.ini"), 0o444)
            self.meet(fault)
        elif fault.startswith("version-lost"):
            how = fault.split(":")[1]
            note = " " + faults.damage_version_file(folder, how, rng)
            self.meet("version-lost")
            started = run_launcher(folder)
            self.stats["starts"] += 1
            # Nothing tells the launcher which version the files are: it must change none.
            kept = model.copy()
            kept.version = None
            bad = [p for p in problems(folder, kept) if not p.startswith("version.ini names")]
            if not started:
                bad.append("the game was not started")
            line = f"{kind}/{fault}{note}: " + ("; ".join(bad[:4]) if bad else
                                                "no client file changed, game started")
            if not bad and self.repair:
                more, repaired = self.repair_after_version_lost(folder, model, rng)
                line += " | " + more
                bad += [] if repaired else ["the repair left problems"]
            return line, not bad, "stop"
        elif fault in ("kill", "recovery-kill", "second"):
            span = 4 * (len(update.names) + len(restore)) + 12
            k = rng.randrange(1, span + 1)
            if fault == "second":
                what, paused = run_pair(folder, k)
                note = f" k={k} ({what})"
                self.stats["pauses"] += paused
                if paused:
                    self.meet(fault)
                self.stats["starts"] += 2
            else:
                killed = not run_launcher(folder, {"QZ_KILL_AT_FILE_OP": str(k)})
                self.stats["starts"] += 1
                note = f" k={k}" + ("" if killed else " (past the end)")
                if killed and fault == "recovery-kill":
                    k2 = rng.randrange(1, span + 1)
                    killed = not run_launcher(folder, {"QZ_KILL_AT_FILE_OP": str(k2)})
                    self.stats["starts"] += 1
                    note += f" then k={k2}" + ("" if killed else " (past the end)")
                self.stats["kills"] += killed
                if killed:
                    self.meet(fault)
        elif fault in ("kill-damage", "held-copy", "spelled"):
            note, effects, first_started = self.run_recovery_fault(fault, folder, model, update,
                                                                   restore, rng)
        elif fault == "disk-full":
            leave = rng.randrange(0, max(written_by(update, folder), 4096), 4096)
            left = self.disk.fill(leave)
            run_launcher(folder, game=False)
            self.disk.release()
            self.stats["starts"] += 1
            # The game starts whatever the update did: whether the full disk cut the update
            # short shows on disk.
            after = model.copy()
            after.apply(update, missing, effects)
            cut_short = bool(problems(folder, after))
            note = f" {left // 1024} KiB free" + (" (cut short)" if cut_short
                                                   else " (enough for the update)")
            self.stats["full"] += cut_short
            self.meet(fault)
        else:
            self.meet(fault)
        if update.shape != "plain":
            note += f" [{update.shape}]"
        if not update.effective:
            note += " (stale list first: nothing due)"
        model.apply(update, missing, effects)
        starts, bad = converge(folder, model, budget, first_started)
        self.stats["starts"] += starts
        result = f"{kind}/{step[1]}{note} -> {sm.text(model.version)} in {starts} start(s)"
        if bad and fault == "none":
            result += " (a fault-free start must install it)"
        return result + (": " + "; ".join(bad[:4]) if bad else ""), not bad, None

    def run_recovery_fault(self, fault, folder, model, update, restore, rng):
        """The faults of sequence_recovery.py. Returns (note, effects for Model.apply, whether a
        faulty start ran to its end and is checked before another)."""
        if fault == "spelled":
            self.meet(fault)
            return sequence_recovery.spell_version_files(folder, update, rng), {}, 0
        if fault == "held-copy":
            holder = lambda path: faults.Holder(self.probe, path, os.path.join(WORK, "held.flag"))
            done = sequence_recovery.held_copy(run_launcher, holder, folder, model, rng)
            if done is None:
                return " (no copy in Backup: no fault)", {}, 0
            self.stats["starts"] += 1
            self.meet(fault)
            return done[0], {}, done[1]
        span = 4 * (len(update.names) + len(restore)) + 12
        k = rng.randrange(1, span + 1)
        note, effects, killed = sequence_recovery.kill_then_damage(run_launcher, folder, model,
                                                                   k, rng)
        self.stats["starts"] += 1
        self.stats["kills"] += killed
        if effects:
            self.meet(fault)
            # Met by the next update that runs, as the damage fault's.
            model.backup_damage = effects
            model.pending_backup_extra = frozenset(update.names)
        return note, effects or {}, 0

    def run_repair(self, folder, model, stop, rng):
        a, b, _ = model.version
        installed = sorted(n for n in model.files if n != sm.BIG)
        update = sm.Update("full", (a, b + 1, 0), rng.sample(installed, 2) + [model.new_name()])
        # The repair's own file operations before and around its client install.
        span = 2 * (len(update.names) + len(model.restore_names())) + 16
        k = rng.randrange(1, span + 1) if stop == "op" else None
        self.stats["steps"] += 1
        label, bad, ok = self.repair.run(folder, update, sm.text(model.version), stop, k,
                                         lambda: start(folder))
        self.stats["starts"] += 1
        if "past its last stop" not in label:
            self.meet("repair-" + stop)
        model.apply(update)
        starts = 0
        if ok:
            starts, more = converge(folder, model, 3, started=1)
            self.stats["starts"] += starts
            bad += more
        line = f"repair/{label} -> {sm.text(model.version)}, then {starts} start(s)"
        return line + (": " + "; ".join(bad[:4]) if bad else ""), not bad, None

    def run_repair_killed(self, folder, model, stop, rng):
        """A repair killed at stop, then ordinary starts. Whether its client install is the
        launcher's to finish shows on disk: with the record of the old data's copy left, or the
        data folders not yet naming the new version, the old data are (or go) back and the
        installed version stays; otherwise the new data are whole and the starts install them."""
        a, b, _ = model.version
        installed = sorted(n for n in model.files if n != sm.BIG)
        update = sm.Update("full", (a, b + 1, 0), rng.sample(installed, 2) + [model.new_name()])
        span = 2 * (len(update.names) + len(model.restore_names())) + 16
        k = rng.randrange(1, span + 1) if stop == "op" else None
        self.stats["steps"] += 1
        label, killed = self.repair.kill_at(folder, update, sm.text(model.version), stop, k)
        self.stats["kills"] += killed
        if killed:
            self.meet("repair-killed-" + stop)
        record = faults.find_ci(folder, "TmpPatch/OrgPatch/only_copy.flag")
        listed = None
        for sub in ("subver", "pkres"):
            path = faults.find_ci(folder, f"Documents/{sub}/version.ini")
            if path:
                listed = (sm.read_small(path) or b"").split(b"\n")[0].strip().decode(errors="replace")
                break
        new_data = record is None and listed == sm.text(update.version)
        if new_data or not killed:
            model.apply(update)
        # The killed repair's work folder is the next repair's to empty (the launcher leaves it
        # alone: it may hold the only copy of the data folders until a start has put them back).
        starts, bad = converge(folder, model, 3,
                               ignored=lambda p: p.lower().startswith("left behind tmppatch"))
        self.stats["starts"] += starts
        if not bad:
            # as the next repair does when it starts
            shutil.rmtree(os.path.join(folder, "TmpPatch"), ignore_errors=True)
        line = (f"repair-killed/{label} ({'new data whole' if new_data else 'old data'}) -> "
                f"{sm.text(model.version)} in {starts} start(s)")
        return line + (": " + "; ".join(bad[:4]) if bad else ""), not bad, None

    def run_second_in_wait(self, folder, model, kind, rng):
        """A double click while the game closes: the first launcher waits for the game, a second
        one waits for the first; the game ends during the wait. The pair must install without a
        further start. The games the launchers start keep running until the end, as games do."""
        update = model.next_update(kind, rng)
        update.lay_out(folder)
        self.stats["steps"] += 1
        earlier_ended = wait_games_ended(folder)
        stay = os.path.join(folder, "qzmain.stay")
        with open(stay, "w"):
            pass
        before = game_starts(folder)
        game = subprocess.Popen(NO_OVERRIDE + [WINE, os.path.join(folder, "qzmain.exe")],
                                env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = wait_game(folder, before)
        first = start(folder)
        time.sleep(1.0)
        second = start(folder)
        time.sleep(1.5)
        game.kill()
        game.wait()
        codes = (finish(first), finish(second))
        os.remove(stay)
        self.stats["starts"] += 2
        if started:
            self.meet("second-in-wait")
        model.apply(update)
        bad = problems(folder, model)
        if codes != (0, 0):
            bad.append(f"the launchers ended with {codes}")
        if not started:
            bad.append("the game did not start")
        if not earlier_ended:
            bad.append("a game of an earlier step never ended")
        line = f"{kind}/second launcher in the first one's wait -> {sm.text(model.version)}"
        return line + (": " + "; ".join(bad[:4]) if bad else ""), not bad, None

    def run_repair_beside_box(self, folder, model, rng):
        """A launcher shows its box ("D3DCompiler_43.dll" gone: the installation is not whole)
        and the user asks for a repair meanwhile, then closes the box. The launcher starts no
        game; the repair installs its full version and starts the game itself once the user
        clicks for it."""
        a, b, _ = model.version
        installed = sorted(n for n in model.files if n != sm.BIG)
        update = sm.Update("full", (a, b + 1, 0), rng.sample(installed, 2) + [model.new_name()])
        self.stats["steps"] += 1
        required = os.path.join(folder, "D3DCompiler_43.dll")
        os.remove(required)
        before = game_starts(folder)
        launcher = start(folder)
        time.sleep(3)  # the launcher up and showing its box
        boxes = []

        def close_the_box_later():
            time.sleep(3)  # the repair clicked and waiting, or at work
            boxes.append(self.probe(["close-launcher-box", "60000"]).wait(timeout=120))

        ok, said = self.repair.run_meanwhile(folder, update, sm.text(model.version),
                                             close_the_box_later)
        code = finish(launcher)
        with open(required, "wb") as f:
            f.write(b"d3d")
        self.stats["starts"] += 2
        bad = [] if ok else [f"the repair failed: {said}"]
        if boxes != [0]:
            bad.append(f"the launcher showed no box to close ({boxes})")
        if code != 0:
            bad.append(f"the launcher ended with {code}")
        # the repair's own start of the game, after its success; none from the launcher
        wait_game(folder, before)
        if game_starts(folder) - before != (1 if ok else 0):
            bad.append(f"{game_starts(folder) - before} game starts, not the repair's one")
        if not bad:
            self.meet("repair-beside-box")
        model.apply(update)
        starts, more = converge(folder, model, 3, started=1)
        self.stats["starts"] += starts
        bad += more
        line = (f"repair-beside-box/repair asked for while a launcher's box was open -> "
                f"{sm.text(model.version)}, then {starts} start(s)")
        return line + (": " + "; ".join(bad[:4]) if bad else ""), not bad, None

    def repair_after_version_lost(self, folder, model, rng):
        """Without a version line only a repair that brings a whole full version can say which
        version the files are: it installs every file that version lists and records its line.
        The installation is then checked like any other's."""
        a, b, _ = model.version
        installed = sorted(n for n in model.files if n != sm.BIG)
        update = sm.Update("full", (a, b + 1, 0), rng.sample(installed, 2) + [model.new_name()])
        label, bad, ok = self.repair.run(folder, update, sm.text(model.version), None, None,
                                         None)
        self.stats["starts"] += 1
        if not ok:
            return f"{label}: " + "; ".join(bad[:4]), False
        model.apply(update)
        bad = problems(folder, model)
        if bad:
            return f"{label} -> {sm.text(model.version)}: " + "; ".join(bad[:4]), False
        return f"{label} -> {sm.text(model.version)}", True

    def run_sequence(self, number, steps):
        rng = random.Random(f"{self.seed}/{number}")
        big = any(step_big(s) for s in steps)
        folder = os.path.join(WORK, "install") if big else os.path.join(self.disk.mount_point,
                                                                        "install")
        model = sm.Model(big=big)
        lay_out_installation(folder, model)
        log = []
        ok = True
        for step in steps + [("replace", "none", "plain")]:
            line, ok, stop = self.run_step(folder, model, step, rng)
            log.append(line)
            if not ok or stop:
                break
        sm.make_writable(folder)
        shutil.rmtree(folder, ignore_errors=True)
        return log, ok


def step_big(step):
    return len(step) > 3 and step[3] == "big"


def step_damage(step):
    return step[3] if len(step) > 3 and isinstance(step[3], int) else 0


def choose_sequences(rng, count, fault_list, repair):
    """count sequences of 2 or 3 updates; every (update, fault) pair and every list shape is
    used before any is used again. Damage needs a backup with copies: the update before it is
    a sub-version that replaces files."""
    pairs = [(k, f) for k in KINDS for f in fault_list]
    pool, shapes, damages, out = [], [], [], []
    for i in range(count):
        steps = []
        for _ in range(2 + i % 2):
            if not pool:
                pool = pairs[:]
                rng.shuffle(pool)
            if not shapes:
                shapes = SHAPES[:]
                rng.shuffle(shapes)
            kind, fault = pool.pop()
            extra = ()
            if fault == "damage":
                if not damages:
                    damages = list(range(len(faults.BACKUP_DAMAGE)))
                    rng.shuffle(damages)
                extra = (damages.pop(),)
            if fault in BACKUP_FAULTS:
                if steps:
                    steps[-1] = ("replace",) + steps[-1][1:]
                else:
                    steps.append(("replace", "none", "plain"))
            steps.append((kind, fault, shapes.pop()) + extra)
        out.append(steps)
    # An installed file of more than 2 GiB replaced by a sub-version and put back by the next.
    for _ in range(BIG_SEQUENCES):
        out.append([("replace", "none", "plain", "big"), ("replace", "none", "plain")])
    for how in VERSION_LOST:
        out.append([("replace", "none", "plain"), ("replace", "version-lost:" + how, "plain")])
    # A repair over an installed sub-version, with a launcher at one of its stop points.
    if repair:
        for stop in REPAIR_STOPS:
            out.append([("replace", "none", "plain"), ("repair", "stop:" + stop, "plain")])
    out += repair_killed_and_double_click_sequences(repair)
    return out


def repair_killed_and_double_click_sequences(repair):
    """A repair killed at each of its stop points over an installed sub-version, then ordinary
    starts; a double click while the game closes, over a sub-version and a full version; and a
    repair asked for while a launcher's box is open."""
    out = []
    if repair:
        for stop in REPAIR_KILLS:
            out.append([("replace", "none", "plain"), ("repair-killed", "stop:" + stop, "plain")])
        for kind in ("replace", "full"):
            out.append([("replace", "none", "plain"), (kind, "second-in-wait", "plain")])
        out.append([("replace", "none", "plain"), ("repair-beside-box", "box", "plain")])
    return out


def end_prefix():
    """Ends this test's own Wine processes (its prefix only), the server included."""
    wine_prefix_procs.end_prefix(PREFIX)


def main():
    global NO_OVERRIDE
    seed_text = os.environ.get("UPDATE_SEQUENCES_SEED", "43")
    seed = random.randrange(1, 10**6) if seed_text == "random" else int(seed_text)
    count = int(os.environ.get("UPDATE_SEQUENCES_COUNT", "30"))
    only = {int(n) for n in os.environ.get("UPDATE_SEQUENCES_ONLY", "").split(",") if n.strip()}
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
    fault_list = FAULTS if HOOKS else [f for f in FAULTS if f not in HOOK_FAULTS]
    if not HOOKS:
        print("SKIPPED faults " + ", ".join(HOOK_FAULTS) + ": this launcher is a shipped image, "
              "without the test build's hooks (QZ_KILL_AT_FILE_OP, QZ_PAUSE_AT_FILE_OP)")
    repair = None
    if HOOKS:
        server_py = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                 "repair_tool", "update_server.py")
        repair = sequence_repair.RepairRun(WORK, REPAIR_TOOLS or "", ENV, NO_OVERRIDE, WINE,
                                           server_py)
        if not REPAIR_TOOLS or not repair.available():
            print(f"the repair tool's test build or repair_probe.exe is not in "
                  f"{REPAIR_TOOLS}: the repair's stop points cannot be walked")
            return 1
    else:
        print("SKIPPED the repair's stop points: the shipped repair tool has none")
    walk = Walk(seed, count)
    walk.repair = repair
    walk.probe = lambda args: subprocess.Popen(NO_OVERRIDE + [WINE, PROBE] + args, env=ENV,
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL)
    sequences = choose_sequences(random.Random(seed), count, fault_list, repair is not None)
    # The drawn sequences come first (1 to count), the fixed ones after them; a sequence's
    # number and its draws are the same whichever part runs it. UPDATE_SEQUENCES_ONLY picks its
    # numbers from either part.
    if only:
        chosen = only
    elif PART == "drawn":
        chosen = set(range(1, count + 1))
    elif PART == "fixed":
        chosen = set(range(count + 1, len(sequences) + 1))
    else:
        chosen = set(range(1, len(sequences) + 1))
    print(f"seed {seed}: {count} sequences of the walk, {BIG_SEQUENCES} with a file of "
          f"{sm.BIG_SIZE} bytes, {len(VERSION_LOST)} losing the version line; replay one with "
          f"UPDATE_SEQUENCES_SEED={seed} UPDATE_SEQUENCES_COUNT={count} UPDATE_SEQUENCES_ONLY=N")
    if PART:
        print(f"this part ({PART}): sequences {min(chosen)} to {max(chosen)} of {len(sequences)}")
    sys.stdout.flush()
    walk.disk.mount()
    # A server of this prefix left by an earlier run may hold the capability.
    end_prefix()
    subprocess.run(NO_OVERRIDE + [WINE, "cmd", "/c", "exit"], env=ENV,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    # One program of the prefix stays up for the whole test, so that each start finds the
    # server running rather than starting one.
    keeper = walk.probe(["sleep", "3600000"])
    failed = []
    began = time.monotonic()
    try:
        for number, steps in enumerate(sequences, 1):
            if number not in chosen:
                continue
            t0 = time.monotonic()
            log, ok = walk.run_sequence(number, steps)
            print(f"sequence {number:3} ({time.monotonic() - t0:.0f} s): " + " | ".join(log) +
                  ("" if ok else "  FAILED"))
            if not ok:
                failed.append(number)
                print(f"  replay: UPDATE_SEQUENCES_SEED={seed} UPDATE_SEQUENCES_COUNT={count} "
                      f"UPDATE_SEQUENCES_ONLY={number}")
            sys.stdout.flush()
    finally:
        keeper.kill()
        keeper.wait()
        end_prefix()
        walk.disk.release()
        walk.disk.unmount()
    took = time.monotonic() - began
    s = walk.stats
    print(f"walked {s['steps']} generated states (an update met by a fault), {s['starts']} "
          f"starts from the states they left ({s['kills']} kills and {s['pauses']} second "
          f"launchers at a file operation, {s['full']} starts that met a full disk) in "
          f"{took:.0f} s")
    print("faults met: " + ", ".join(f"{f} {n}" for f, n in sorted(walk.met.items())))
    print("damage done: " + ", ".join(f"{w} {h} {n}" for (w, h), n in
                                      sorted(walk.damage_met.items())))
    unmet = []
    if not only:
        # the drawn sequences meet every fault and every kind of damage; the fixed ones the lost
        # version line and the repair's stop points
        wanted = set()
        if PART != "fixed":
            wanted |= set(fault_list)
        if PART != "drawn":
            wanted.add("version-lost")
            if repair:
                wanted |= {"repair-" + stop for stop in REPAIR_STOPS}
                wanted |= {"repair-killed-" + stop for stop in REPAIR_KILLS}
                wanted |= {"second-in-wait", "repair-beside-box"}
        unmet = [f for f in sorted(wanted) if not walk.met.get(f)]
        if PART != "fixed":
            unmet += [f"damage {w} {h}" for w, h in faults.BACKUP_DAMAGE
                      if not walk.damage_met.get((w, h))]
        if unmet:
            print("never met its state, so nothing was checked of it: " + ", ".join(unmet))
    if failed:
        print(f"{len(failed)} FAILED: sequences " + ",".join(map(str, failed)))
    else:
        print("passed" if not unmet else "FAILED")
    return 1 if failed or unmet else 0


if __name__ == "__main__":
    sys.exit(main())

"""Faults of update_sequences_test.py that meet the launcher's recovery from what it left on
disk: a kill during an update's restore followed by damage to the backup it was restoring, a
backup copy held by another program while the restore wants it, and "version.ini" files an
editor saved with a byte-order mark or as UTF-16.

Each fault is a function of its own taking the walk's start and holder functions, so that the
walk only dispatches to it.
"""
import os
import subprocess

import sequence_faults as faults
from sequence_model import make_writable

# Damage done to the backup after a kill: the whole folder, its list, or one copy deleted.
KILL_DAMAGE = [("Backup", "deleted"), ("checkinfo.lst", "deleted"), ("copy", "deleted")]
# How an editor saves a text file: (label, function of the text's bytes).
SPELLINGS = [
    ("utf-8 mark", lambda b: b"\xef\xbb\xbf" + b),
    ("utf-16 le", lambda b: b"\xff\xfe" + b.decode().encode("utf-16-le")),
    ("utf-16 be", lambda b: b"\xfe\xff" + b.decode().encode("utf-16-be")),
    ("utf-16 le without mark", lambda b: b.decode().encode("utf-16-le")),
]


def kill_then_damage(run_launcher, folder, model, k, rng):
    """The launcher killed at its k-th file operation of an update that restores the installed
    sub-version's backup, then the backup damaged. Returns (note, effects, killed). Where the
    kill fell decides what the restore had put back: every backed-up name may be either."""
    killed = not run_launcher(folder, {"QZ_KILL_AT_FILE_OP": str(k)})
    note = f" k={k}"
    if not killed:
        # The update ran to its end: its own backup is the installed one now, and damage to it
        # is the plain damage fault's.
        return note + " (past the end: no damage)", {}, False
    what, how = KILL_DAMAGE[rng.randrange(len(KILL_DAMAGE))]
    backup = faults.find_ci(folder, "Backup")
    if backup is None:
        return note + f" then {what} {how} (no Backup left by the kill)", None, True
    if what == "copy":
        copies = [n for n in sorted(model.backup) if faults.find_ci(backup, n)]
        if not copies:
            return note + " then a copy deleted (none left in Backup)", None, True
        target = rng.choice(copies)
        os.remove(faults.find_ci(backup, target))
        label = f"Backup\\{target} deleted"
    elif what == "Backup":
        make_writable(backup)
        subprocess.run(["rm", "-rf", backup], check=True)
        label = "Backup deleted"
    else:
        path = faults.find_ci(backup, what)
        if path is None:
            return note + f" then {what} deleted (none left by the kill)", None, True
        os.remove(path)
        label = f"Backup\\{what} deleted"
    return note + " then " + label, {n: "maybe" for n in model.backup}, True


def held_copy(run_launcher, holder, folder, model, rng):
    """A copy of the installed sub-version's backup held with no sharing through the first start
    of the update that wants it back. It is not lost: once released, it goes back exactly.
    Returns (note, whether the first start ran to its end), or None when no copy is there."""
    backup = faults.find_ci(folder, "Backup")
    copies = [n for n in sorted(model.backup) if backup and faults.find_ci(backup, n)]
    # A copy of a file of more than 2 GiB is left alone, as by the damage faults.
    copies = [n for n in copies if n.lower() != "res/big.pak"]
    if not copies:
        return None
    target = rng.choice(copies)
    path = faults.find_ci(backup, target)
    hold = holder("Z:" + path.replace("/", "\\"))
    try:
        started = run_launcher(folder)
    finally:
        hold.release()
    return f" Backup\\{target}", started


def spell_version_files(folder, update, rng):
    """The installed "version.ini", and half the time the downloaded list too, saved in an
    editor's spelling. Returns the note."""
    label, spell = SPELLINGS[rng.randrange(len(SPELLINGS))]
    installed = os.path.join(folder, "version.ini")
    os.chmod(installed, 0o644)
    with open(installed, "rb") as f:
        data = f.read()
    with open(installed, "wb") as f:
        f.write(spell(data))
    note = f" version.ini in {label}"
    if rng.randrange(2):
        listed = os.path.join(folder, "Documents", update.folder, "version.ini")
        with open(listed, "rb") as f:
            data = f.read()
        with open(listed, "wb") as f:
            f.write(spell(data))
        note += ", the download's list too"
    return note

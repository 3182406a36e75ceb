"""What an installation holds after generated updates, for update_sequences_test.py.

Damage can leave the launcher unable to know a file's previous content (a backup copy gone), so
the model does not hold one content per file but the set of contents the file may have: a tag
per content (the version whose file it is, "garbled" for bytes a test wrote over a copy) and
None where the file may be absent. A start that ends with a file outside its set, or with the
version line naming another version, breaks the rule the test checks.
"""
import os
import random
import shutil

# An installed resource pack of more than 2 GiB, written sparse: a head naming it and its
# version, zeros, and a tail naming them again, so that a copy cut short or put back from the
# wrong version shows at either end.
BIG = "res/big.pak"
BIG_SIZE = 2_300_000_000
BIG_MARK = 4096
BASE_FILES = [f"data/f{i}.dat" for i in range(4)] + ["res/ui/g0.pak", "res/ui/g1.pak"]
LAUNCHER_NAMES = ("qzLauncher.exe", "QZLauncher.exe", "qzlauncher.EXE")


def text(v):
    return ".".join(str(n) for n in v)


def small_content(name, tag):
    rng = random.Random(f"{name}@{tag}")
    size = rng.randrange(1, 24) * 1024
    head = f"{name} {tag}\n".encode()
    return head + rng.randbytes(size - len(head))


def big_mark(tag):
    return f"{BIG} {tag}\n".encode().ljust(BIG_MARK, b"#")


def write_content(path, name, tag):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        if name.lower() == BIG:
            f.write(big_mark(tag))
            f.truncate(BIG_SIZE - BIG_MARK)
            f.seek(BIG_SIZE - BIG_MARK)
            f.write(big_mark(tag))
        else:
            f.write(small_content(name, tag))


def read_small(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def holds(path, name, tag, garbled=None):
    """True when the file at path is name's content of tag."""
    if name.lower() == BIG:
        try:
            with open(path, "rb") as f:
                if os.fstat(f.fileno()).st_size != BIG_SIZE or f.read(BIG_MARK) != big_mark(tag):
                    return False
                f.seek(BIG_SIZE - BIG_MARK)
                return f.read() == big_mark(tag)
        except OSError:
            return False
    data = read_small(path)
    if tag == "garbled":
        return data is not None and data == garbled
    return data == small_content(name, tag)


def describe(path, name):
    """Which version the file at path is, for a message."""
    try:
        with open(path, "rb") as f:
            first = f.read(200).split(b"\n", 1)[0].split(b" ")
    except OSError:
        return "unreadable"
    if len(first) > 1 and first[0].decode(errors="replace").lower() == name.lower():
        return first[1].decode(errors="replace")
    return "garbage"


class Update:
    """A download: the list (with the names as the list spells them) and the files."""

    def __init__(self, kind, version, names):
        self.kind, self.version, self.names = kind, version, names
        self.spelled = list(names)  # list lines' names: duplicates and other spellings
        self.shape = "plain"
        # The other folder's list when both are there: (folder, version, names) or None.
        self.other = None
        # False when the launcher takes the other folder's list (a stale one naming the
        # installed version): nothing is installed.
        self.effective = True

    @property
    def folder(self):
        return "pkres" if self.version[2] == 0 else "subver"

    def lay_out(self, install):
        for sub in ("subver", "pkres"):
            path = os.path.join(install, "Documents", sub)
            if os.path.exists(path):
                make_writable(path)
                shutil.rmtree(path)
        v = text(self.version)
        write_list(install, self.folder, v, self.spelled)
        for n in self.names:
            write_content(os.path.join(install, "Documents", self.folder, n), n, v)
        if self.other:
            folder, version, names = self.other
            write_list(install, folder, text(version), names)
            for n in names:
                path = os.path.join(install, "Documents", folder, n)
                if not os.path.exists(path):
                    write_content(path, n, text(version))


def list_text(version, names):
    return ("\n".join([version] + [f"{n} {version} -" for n in names]) + "\n").encode()


def write_list(install, folder, version, names):
    path = os.path.join(install, "Documents", folder, "version.ini")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(list_text(version, names))


def make_writable(folder):
    for top, dirs, files in os.walk(folder):
        for n in dirs + files:
            try:
                os.chmod(os.path.join(top, n), 0o755 if n in dirs else 0o644)
            except OSError:
                pass


def respell(name, how, rng):
    """The same file as Windows sees it, spelled otherwise."""
    if how == "case":
        parts = name.split("/")
        i = rng.randrange(len(parts))
        parts[i] = parts[i].upper() if parts[i] != parts[i].upper() else parts[i].lower()
        return "/".join(parts)
    if how == "slash":
        return name.replace("/", "\\")
    return name


class Model:
    def __init__(self, big=False):
        self.version = (1, 0, 0)
        names = BASE_FILES + ([BIG] if big else [])
        self.files = {n: frozenset({"1.0.0"}) for n in names}
        # The installed sub-version's backup: name -> (contents it may hold, whether the list
        # must name it); None: none.
        self.backup = None
        self.garbled = {}  # name -> the bytes a test wrote over its backup copy
        # Effects (see apply) of damage the test did to the backup that no update has met yet
        # (the download named the installed version): the next one that runs meets it.
        self.backup_damage = None
        # Names the next update's backup may list beyond the files it replaced: its own added
        # files, when a kill during its replacement and then a deleted backup have the start
        # after roll the replacement back (an added file keeps its new copy) and back up again
        # what is installed. A restore never removes an added file, so such an entry changes
        # nothing.
        self.pending_backup_extra = frozenset()
        self.backup_extra = frozenset()
        self.added = 0

    def copy(self):
        other = Model()
        other.version, other.files, other.added = self.version, dict(self.files), self.added
        other.backup = None if self.backup is None else dict(self.backup)
        other.garbled = dict(self.garbled)
        other.backup_damage = self.backup_damage
        other.pending_backup_extra = self.pending_backup_extra
        other.backup_extra = self.backup_extra
        return other

    def new_name(self):
        self.added += 1
        return f"data/new/n{self.added}.dat"

    def next_update(self, kind, rng, shape="plain", big_first=False):
        a, b, c = self.version
        installed = sorted(n for n in self.files if n != BIG)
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
                names = [rng.choice(LAUNCHER_NAMES)]
        if big_first and BIG in self.files:
            names.append(BIG)
        update = Update(kind, version, names)
        # The launcher's own name has spellings of its own (LAUNCHER_NAMES).
        update.shape = "plain" if kind == "launcher" and shape != "both" else shape
        if update.shape.startswith("dup-"):
            how = shape[4:]
            twin = rng.choice(names)
            update.spelled = names + [respell(twin, how, rng)]
            rng.shuffle(update.spelled)
        elif update.shape == "respelled":
            update.spelled = [respell(n, rng.choice(("case", "slash")), rng) for n in names]
        elif update.shape == "both":
            if version[2] != 0:
                # The base resources' list stays in "pkres": the sub-version's is taken first.
                update.other = ("pkres", (a, b, 0), rng.sample(installed, 1))
            elif rng.randrange(2):
                # A list of this full version in "subver" too: taken first, files from "pkres".
                update.other = ("subver", version, names)
            else:
                # An old sub-version's list left in "subver", naming the installed version: it
                # is taken first, so nothing is installed until the next download.
                update.other = ("subver", self.version, [])
                update.effective = False
        return update

    def restore_names(self):
        """Names of the backup the next update puts back before it installs anything."""
        if self.version[2] == 0 or self.backup is None:
            return set()
        return set(self.backup)

    def apply(self, update, missing=(), effects=None):
        """The update done. missing: installed names deleted before it; effects: name ->
        "exact" (put back from the backup), "maybe" (may or may not be put back), "never"
        (its copy cannot be put back), "garbled" (its copy was changed at its size: the list
        records sizes only, so it may be put back as it is); names not given are put back
        exactly."""
        if not update.effective:
            return
        effects = dict(self.backup_damage or {}, **(effects or {}))
        self.backup_damage = None
        for n in missing:
            self.files[n] = frozenset({None})
        if self.version[2] != 0 and self.backup is not None:
            for n, (tags, _) in self.backup.items():
                now = self.files.get(n, frozenset({None}))
                how = effects.get(n, "exact")
                if how == "exact":
                    self.files[n] = tags
                elif how == "maybe":
                    self.files[n] = tags | now
                elif how == "garbled":
                    self.files[n] = frozenset({"garbled"}) | now
                # "never": the file stays as it is
        install = [n for n in update.names if n not in LAUNCHER_NAMES]
        self.backup_extra = frozenset(n.lower() for n in self.pending_backup_extra)
        self.pending_backup_extra = frozenset()
        if update.version[2] != 0:
            backup = {}
            for n in install:
                before = self.files.get(n, frozenset({None}))
                present = before - {None}
                if present:
                    backup[n] = (frozenset(present), None not in before)
            self.backup = backup
        else:
            self.backup = None
        for n in install:
            self.files[n] = frozenset({text(update.version)})
        self.version = update.version

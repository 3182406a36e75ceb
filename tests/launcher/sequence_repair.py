"""A repair by QzWebHelper in the middle of update_sequences_test.py's walk, with a launcher
started while the repair waits at one of its stop points, or the repair killed there, or the
repair asked for while a launcher's message box is open.

The repair tool's test build stops at each of its named moments (QZ_REPAIR_STOP_AT, the file in
QZ_REPAIR_KILL_POINT) and at any file operation of its work (QZ_PAUSE_AT_FILE_OP): there it
creates a flag file and waits until the test deletes it. Meanwhile the test starts an ordinary launcher, which must touch
no record and no file of the installation while the repair runs; then the repair goes on, and
its end must be the full version its archive carries, installed as an update would.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import time

import sequence_model as sm

REPAIR_WAIT = 180
LAUNCHER_WAIT = 30


def snapshot(folder):
    """Every file below folder (the game's start log aside) by size and content digest."""
    out = {}
    for top, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(top, f)
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            if rel == "qzmain.log":
                continue
            with open(path, "rb") as handle:
                out[rel] = hashlib.sha1(handle.read()).hexdigest()
    return out


def changes(before, after):
    found = [f"added {n}" for n in sorted(set(after) - set(before))]
    found += [f"removed {n}" for n in sorted(set(before) - set(after))]
    found += [f"changed {n}" for n in sorted(set(before) & set(after)) if before[n] != after[n]]
    return found


class RepairRun:
    def __init__(self, work, tools_dir, env, no_override, wine, server_py):
        self.work, self.env, self.no_override, self.wine = work, env, no_override, wine
        self.helper = os.path.join(tools_dir, "QzWebHelper.exe")
        self.probe = os.path.join(tools_dir, "repair_probe.exe")
        self.server_py = server_py
        self.root = os.path.join(work, "repair_server")

    def available(self):
        return os.path.exists(self.helper) and os.path.exists(self.probe)

    def serve(self, update):
        """Stands up the loopback server with a list naming the update and its archive."""
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        url_file = os.path.join(self.work, "repair_url.txt")
        if os.path.exists(url_file):
            os.remove(url_file)
        server = subprocess.Popen([sys.executable, self.server_py, self.root, "--serve",
                                   url_file], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(url_file) and open(url_file).read().strip():
                break
            time.sleep(0.05)
        base = open(url_file).read().strip()
        v = sm.text(update.version)
        with open(os.path.join(self.root, "qz_patchlist_win32.2"), "w") as f:
            f.write(f"#name qz\n{v} {base}p{v}.zip 100 a b\n")
        # The archive holds the data folder "pkres" with the version's list and client files.
        archive = os.path.join(self.root, f"p{v}.zip.d", "pkres")
        os.makedirs(archive)
        with open(os.path.join(archive, "version.ini"), "wb") as f:
            f.write(sm.list_text(v, update.names))
        for n in update.names:
            sm.write_content(os.path.join(archive, n), n, v)
        return server, base

    def lay_out(self, folder, update, installed_version):
        """The update served, the repair tool beside the installation and the version it takes
        for the installed one. Returns the server and its base URL."""
        server, base = self.serve(update)
        shutil.copy(self.helper, os.path.join(folder, "QzWebHelper.exe"))
        with open(os.path.join(folder, "findownload.dat"), "w") as f:
            f.write(installed_version)
        return server, base

    def stop_flag(self):
        """The file a repair stopped at a moment makes (gone first), by its Unix and its Windows
        name."""
        flag = os.path.join(self.work, "repair_stop.flag")
        if os.path.exists(flag):
            os.remove(flag)
        return flag, "Z:" + flag.replace("/", "\\")

    @staticmethod
    def end(server, *procs):
        """The repair's processes given a minute to end on their own, then killed; the update
        server ended."""
        for p in procs:
            try:
                p.wait(timeout=60)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        server.kill()
        server.wait()

    @staticmethod
    def clear(folder):
        """What lay_out put beside the installation, gone again."""
        for name in ("QzWebHelper.exe", "findownload.dat"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                os.remove(path)

    def run(self, folder, update, installed_version, stop, k, start_launcher):
        """The repair, stopped at stop (a moment's name, or "op" and k) while start_launcher()
        runs.
        Returns (label, problems of the launcher's run, whether the repair succeeded)."""
        server, base = self.lay_out(folder, update, installed_version)
        flag, wflag = self.stop_flag()
        env = dict(self.env, QZ_UPDATE_BASE_URL=base)
        if stop is None:
            pass
        elif stop != "op":
            env.update(QZ_REPAIR_KILL_POINT=wflag, QZ_REPAIR_STOP_AT=stop)
        else:
            env.update(QZ_PAUSE_AT_FILE_OP=str(k), QZ_PAUSE_FLAG=wflag)
        tool = subprocess.Popen(self.no_override + [self.wine, os.path.join(folder,
                                                                            "QzWebHelper.exe")],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe = subprocess.Popen([self.wine, self.probe], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        label = "repair" if stop is None else \
            f"repair stopped at {stop if stop != 'op' else f'op {k}'}"
        bad = []
        try:
            deadline = time.monotonic() + REPAIR_WAIT
            while not os.path.exists(flag) and probe.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.02)
            if os.path.exists(flag):
                before = snapshot(folder)
                launcher = start_launcher()
                try:
                    launcher.wait(timeout=LAUNCHER_WAIT)
                    bad = [f"the launcher, while the repair ran: {c}"
                           for c in changes(before, snapshot(folder))]
                    label += ", a launcher started there"
                except subprocess.TimeoutExpired:
                    label += ", a launcher started there waited for it"
                os.remove(flag)
                try:
                    launcher.wait(timeout=REPAIR_WAIT)
                except subprocess.TimeoutExpired:
                    launcher.kill()
                    bad.append("the launcher never ended")
            elif stop is not None:
                label += " (past its last stop)"
            try:
                out, _ = probe.communicate(timeout=REPAIR_WAIT)
            except subprocess.TimeoutExpired:
                probe.kill()
                out, _ = probe.communicate()
            ok = probe.returncode == 0
            if not ok:
                tail = [line.strip() for line in out.splitlines() if line.strip()][-3:]
                bad.append("the repair failed: " + " / ".join(tail))
        finally:
            self.end(server, tool, probe)
            if os.path.exists(flag):
                os.remove(flag)
        self.clear(folder)
        return label, bad, ok

    def kill_at(self, folder, update, installed_version, stop, k):
        """The repair killed (not resumed) at stop (a moment's name, or "op" and k). Returns
        (label, whether it was killed there)."""
        server, base = self.lay_out(folder, update, installed_version)
        flag, wflag = self.stop_flag()
        env = dict(self.env, QZ_UPDATE_BASE_URL=base)
        if stop != "op":
            env.update(QZ_REPAIR_KILL_POINT=wflag, QZ_REPAIR_STOP_AT=stop)
        else:
            env.update(QZ_PAUSE_AT_FILE_OP=str(k), QZ_PAUSE_FLAG=wflag)
        tool = subprocess.Popen(self.no_override + [self.wine, os.path.join(folder,
                                                                            "QzWebHelper.exe")],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe = subprocess.Popen([self.wine, self.probe], env=self.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        killed = False
        try:
            deadline = time.monotonic() + REPAIR_WAIT
            while not os.path.exists(flag) and probe.poll() is None and \
                    time.monotonic() < deadline:
                time.sleep(0.02)
            killed = os.path.exists(flag)
        finally:
            for p in (tool, probe):
                if p.poll() is None:
                    p.kill()
                p.wait()
            server.kill()
            server.wait()
            if os.path.exists(flag):
                os.remove(flag)
        self.clear(folder)
        where = stop if stop != "op" else f"op {k}"
        return (f"repair killed at {where}" if killed else
                f"repair past its last stop ({where})"), killed

    def run_meanwhile(self, folder, update, installed_version, meanwhile):
        """The repair, clicked at once, while meanwhile() runs (it acts beside the repair and
        returns). Returns (whether the repair succeeded, the probe's last lines)."""
        server, base = self.lay_out(folder, update, installed_version)
        env = dict(self.env, QZ_UPDATE_BASE_URL=base)
        tool = subprocess.Popen(self.no_override + [self.wine, os.path.join(folder,
                                                                            "QzWebHelper.exe")],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        probe = subprocess.Popen([self.wine, self.probe], env=self.env, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        try:
            meanwhile()
            try:
                out, _ = probe.communicate(timeout=REPAIR_WAIT)
            except subprocess.TimeoutExpired:
                probe.kill()
                out, _ = probe.communicate()
        finally:
            self.end(server, tool, probe)
        self.clear(folder)
        tail = [line.strip() for line in out.splitlines() if line.strip()][-3:]
        return probe.returncode == 0, " / ".join(tail)

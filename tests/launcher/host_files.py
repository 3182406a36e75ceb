"""The files of a test's installation as the host sees them, shared by the launcher's Python
tests: whole-file writes and reads, and the path a Windows program under Wine is given."""

import os


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    """The file's bytes, or None when it cannot be read (gone, or a folder)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def windows_path(path):
    """The host path as Wine's drive Z: names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")

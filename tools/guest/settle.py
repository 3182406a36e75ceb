"""settle.py — run by the emulated guest's start script (tools/guest/start) before the job: it
gets the kernel's run-time code patching done while the guest is still quiet, and keeps the one
patch that would otherwise come back again and again from happening during the job.

Why: the kernel flips a static key by writing a breakpoint over the instruction, then the new
bytes, then taking the breakpoint out. Under qemu's multi-threaded software emulation another
virtual CPU can still run a translation made while the breakpoint was in place after the kernel
has taken it out, and the kernel dies of it ("Oops: int3", then a panic).
  - perf_sched_events (in __schedule) is switched on whenever a task gets its first perf event and
    off a second after the last one goes. Wine's server makes such events without asking for any:
    it writes a thread's debug registers through ptrace, and the kernel gives each a breakpoint
    event (a crash and its dump do that). A task of this script's holds a perf event for the
    guest's whole life, so the key is switched on once, here, and never off.
  - secure_tcp_seq_and_ts_off and the socket hashes draw their secrets once, on first use, and
    then patch their check out: a loopback TCP connection and a UDP datagram get that done now.

usage: settle.py           settle, leave the holder running, say what was done (one line)
       settle.py --count   print perf_sched_events' state: 1 while it is on, 0 while it is off
                           (the runner's tests)
"""
import ctypes
import os
import select
import socket
import struct
import sys
import time

NR_PERF_EVENT_OPEN = 298  # x86_64
PERF_TYPE_SOFTWARE = 1
PERF_COUNT_SW_DUMMY = 9
PERF_FLAG_FD_CLOEXEC = 8
ATTR_SIZE = 128


def open_dummy_event():
    """A disabled dummy event on the calling task: its fd, or raises OSError."""
    attr = bytearray(ATTR_SIZE)
    struct.pack_into("<IIQ", attr, 0, PERF_TYPE_SOFTWARE, ATTR_SIZE, PERF_COUNT_SW_DUMMY)
    attr[40] = 1  # disabled: it is there to be counted, not to count
    buf = (ctypes.c_char * ATTR_SIZE).from_buffer(attr)
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.syscall(ctypes.c_long(NR_PERF_EVENT_OPEN), buf, ctypes.c_long(0), ctypes.c_long(-1),
                      ctypes.c_long(-1), ctypes.c_long(PERF_FLAG_FD_CLOEXEC))
    if fd < 0:
        err = ctypes.get_errno()
        raise OSError(err, os.strerror(err))
    return fd


def draw_socket_secrets():
    """One connection and one datagram over each loopback address there is."""
    done = []
    for family, host in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        try:
            with socket.socket(family, socket.SOCK_STREAM) as srv:
                srv.bind((host, 0))
                srv.listen(1)
                with socket.create_connection(srv.getsockname()[:2], timeout=10):
                    conn, _ = srv.accept()
                    conn.close()
            with socket.socket(family, socket.SOCK_DGRAM) as a, \
                    socket.socket(family, socket.SOCK_DGRAM) as b:
                b.bind((host, 0))
                a.sendto(b"x", b.getsockname()[:2])
                b.settimeout(10)
                b.recv(1)
            done.append(host)
        except OSError:
            pass  # no such loopback address in this guest
    return done


def key_count():
    """perf_sched_events' enable count (1 on, 0 off), read from the running kernel (/proc/kcore)."""
    address = None
    with open("/proc/kallsyms") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[2] == "perf_sched_events":
                address = int(parts[0], 16)
                break
    if not address:
        raise OSError("perf_sched_events is not in /proc/kallsyms")
    with open("/proc/kcore", "rb") as f:
        head = f.read(64)
        phoff, = struct.unpack_from("<Q", head, 0x20)
        phentsize, phnum = struct.unpack_from("<HH", head, 0x36)
        f.seek(phoff)
        table = f.read(phentsize * phnum)
        for i in range(phnum):
            p_type, _, p_offset, p_vaddr, _, p_filesz, _, _ = struct.unpack_from(
                "<IIQQQQQQ", table, i * phentsize)
            if p_type == 1 and p_vaddr <= address < p_vaddr + p_filesz:
                f.seek(p_offset + address - p_vaddr)
                return struct.unpack("<i", f.read(4))[0]
    raise OSError("perf_sched_events is in no segment of /proc/kcore")


def settle():
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid == 0:
        # The holder: its own session, off the guest's serial lines (the start script waits for
        # the job's line to drain, and a process holding it open would keep it waiting).
        os.close(ready_r)
        os.closerange(3, ready_w)
        os.closerange(ready_w + 1, 1024)
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        try:
            open_dummy_event()
            os.write(ready_w, b"held")
        except OSError as e:
            os.write(ready_w, f"not held: perf_event_open: {e.strerror}".encode())
            os._exit(1)
        os.close(ready_w)
        while True:
            time.sleep(3600)
    os.close(ready_w)
    said = b""
    if select.select([ready_r], [], [], 30)[0]:
        said = os.read(ready_r, 200)
    os.close(ready_r)
    held = said.decode() or "not held: the holder said nothing within 30 s"
    secrets = draw_socket_secrets()
    # the once-only checks are patched out by a worker, just after their first use
    time.sleep(1)
    print(f"settled: perf_sched_events {held}; socket secrets drawn over "
          f"{', '.join(secrets) or 'no loopback address'}")
    return 0


def main():
    if sys.argv[1:] == ["--count"]:
        print(key_count())
        return 0
    return settle()


if __name__ == "__main__":
    sys.exit(main())

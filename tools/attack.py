#!/usr/bin/env python3
# The attacks on the door's own telnet line (TELNET:n, as a board hands the
# door its caller's socket) and on the watch, against the real binary, on
# loopback only, each bounded in bytes and in time. For each: how long the
# door took to let the misbehaving peer go, and the peak resident memory
# (VmHWM) of the door and of the watchers. Prints a Markdown table and exits
# non-zero when a figure misses its target.
#
#   tools/attack.py BINARY DATA_DIR
import os
import pty
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import fcntl

IAC, WILL, WONT, SB, SE = 255, 251, 252, 250, 240
TTYPE = 24
DOOR_MOST_KIB = 8 * 1024  # the door stays under 8 MiB whatever a peer sends
F10 = b"\x1b[21~"
DETACH = b"\x1d"

BINARY = ""
DATA = ""


def hwm_kib(pid):
    """The process's peak resident memory so far, in KiB; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class Peak:
    """Samples VmHWM of the processes until stopped (the mark only rises)."""

    def __init__(self):
        self.pids = []
        self.peak = {}
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def watch(self, pid):
        self.peak[pid] = hwm_kib(pid)
        self.pids.append(pid)

    def run(self):
        while not self.stop:
            for pid in list(self.pids):
                self.peak[pid] = max(self.peak.get(pid, 0), hwm_kib(pid))
            time.sleep(0.005)

    def of(self, pid):
        self.peak[pid] = max(self.peak.get(pid, 0), hwm_kib(pid))
        return self.peak[pid]

    def end(self):
        self.stop = True
        self.thread.join()


def door_directory():
    directory = tempfile.mkdtemp(prefix="torvanix-attack-")
    for name in ("TORVANIX.cfg", "TORVANIX.INS"):
        shutil.copy(os.path.join(DATA, name), directory)
    return directory


def start_door(directory, name="Ann Lee", node=1, small=False, settle=0.5):
    """The door on a loopback TCP socket handed over as a DOOR32.SYS type 2
    line; the caller's end is returned. small: both ends' buffers at 4 kB, so
    a caller who reads nothing holds the door's sends at once."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    caller = socket.socket()
    if small:
        caller.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    caller.connect(listener.getsockname())
    line, _ = listener.accept()
    listener.close()
    if small:
        line.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4096)
    fd = line.fileno()
    os.set_inheritable(fd, True)
    nodedir = os.path.join(directory, f"node{node}")
    os.makedirs(nodedir, exist_ok=True)
    with open(os.path.join(nodedir, "DOOR32.SYS"), "w", newline="") as drop:
        drop.write("\r\n".join(["2", str(fd), "115200", "Attack BBS", "14", name, name,
                                "30", "45", "1", str(node)]) + "\r\n")
    door = subprocess.Popen([BINARY, f"node{node}/DOOR32.SYS"], cwd=directory, pass_fds=[fd],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    line.close()
    time.sleep(settle)  # the door up and at its title before any attack
    return door, caller


class Reader:
    """Reads a descriptor to its end in a thread of its own, keeping a tail."""

    def __init__(self, read):
        self.read = read
        self.count = 0
        self.text = b""
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            try:
                chunk = self.read()
            except OSError:
                return
            if not chunk:
                return
            self.count += len(chunk)
            self.text = (self.text + chunk)[-200000:]


def send_until_gone(caller, door, stream, seconds):
    """Sends stream (a bytes generator) until the door exits or time runs
    out; the bytes sent."""
    caller.setblocking(False)
    end = time.monotonic() + seconds
    sent = 0
    for chunk in stream:
        view = memoryview(chunk)
        while view:
            if poll(door) is not None or time.monotonic() > end:
                return sent
            _, writable, _ = select.select([], [caller], [], 0.05)
            if not writable:
                continue
            try:
                n = caller.send(view)
            except (BrokenPipeError, ConnectionResetError):
                return sent
            sent += n
            view = view[n:]
    return sent


def poll(process):
    """The exit code once the process has ended, else None. (The peak comes
    from VmHWM while it runs: ru_maxrss of a child started from here would
    count this script's own memory from before the exec.)"""
    return process.poll()


def wait_exit(process, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if poll(process) is not None:
            return process.returncode
        time.sleep(0.002)
    process.kill()
    while poll(process) is None:
        time.sleep(0.002)
    return None


def log_of(directory):
    try:
        with open(os.path.join(directory, "TORVANIX.ERR"), "rb") as log:
            return log.read().decode("cp437")
    except OSError:
        return ""


def controlling():
    # The pseudo-terminal becomes the watcher's own terminal, as a login's.
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)


class Watcher:
    """torvanix WATCH in a pseudo-terminal of 80 x 26."""

    def __init__(self, directory, node, peak):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 26, 80, 0, 0))
        env = dict(os.environ, TERM="xterm")
        self.process = subprocess.Popen([BINARY, "WATCH", str(node)], cwd=directory, stdin=slave,
                                        stdout=slave, stderr=slave, env=env,
                                        start_new_session=True, preexec_fn=controlling)
        os.close(slave)
        peak.watch(self.process.pid)
        self.reader = Reader(lambda: os.read(self.master, 65536))

    def shows(self, text, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if text.encode() in self.reader.text or poll(self.process) is not None:
                return text.encode() in self.reader.text
            time.sleep(0.01)
        return False

    def type(self, data):
        os.write(self.master, data)

    def finish(self, seconds=10):
        code = wait_exit(self.process, seconds)
        time.sleep(0.05)
        return code


def flood_of(piece, total):
    chunk = piece * max(1, 65536 // len(piece))
    sent = 0
    while sent < total:
        yield chunk
        sent += len(chunk)


# --- The attacks ---


def negotiation_flood(peak):
    """Telnet negotiation sent without end, the answers never read."""
    directory = door_directory()
    door, caller = start_door(directory)
    peak.watch(door.pid)
    pairs = b"".join(bytes([IAC, WILL, 40 + i, IAC, WONT, 40 + i]) for i in range(50))
    start = time.monotonic()
    sent = send_until_gone(caller, door, flood_of(pairs, 256 << 20), 60)
    code = wait_exit(door, 10)
    dropped = time.monotonic() - start
    log = log_of(directory)
    caller.close()
    ok = code == 0 and "telnet answers owed past" in log
    return dict(attack="negotiation sent, answers never read", sent=sent, dropped=dropped,
                door=peak.of(door.pid), ok=ok, note="dropped as carrier loss, logged" if ok
                else "NOT DROPPED")


def long_subnegotiation(peak, size, then=b""):
    """An IAC SB that runs on: its bytes must never become keys."""
    directory = door_directory()
    door, caller = start_door(directory)
    peak.watch(door.pid)
    back = Reader(lambda: caller.recv(65536))
    start = time.monotonic()
    stream = [bytes([IAC, SB, TTYPE])] + list(flood_of(b"C", size)) + [then]
    sent = send_until_gone(caller, door, stream, 60)
    code = wait_exit(door, 10)
    dropped = time.monotonic() - start
    log = log_of(directory)
    caller.close()
    players = os.path.join(directory, "TORVANIX.PLY")
    mallory = os.path.exists(players) and b"Mallory" in open(players, "rb").read()
    ok = code == 0 and "subnegotiation buffer size limit reached" in log and not mallory
    return dict(attack=f"{size // 1024} kB inside one SB" + (" then a name" if then else ""),
                sent=sent, dropped=dropped, door=peak.of(door.pid), ok=ok,
                note=f"{back.count} bytes sent back" if ok else "NOT DROPPED")


def key_storm(peak):
    """Plain bytes as fast as the line takes them, every answer read."""
    directory = door_directory()
    door, caller = start_door(directory)
    peak.watch(door.pid)
    Reader(lambda: caller.recv(65536))
    keys = bytes(b for b in range(1, 255) if b not in (0x11, 0x13)) * 256
    sent = send_until_gone(caller, door, flood_of(keys, 64 << 20), 10)
    start = time.monotonic()
    caller.close()
    code = wait_exit(door, 10)
    ended = time.monotonic() - start
    return dict(attack="10 s of every byte but IAC (the caller reads)", sent=sent,
                dropped=ended, door=peak.of(door.pid), ok=code == 0,
                note="hung up after the storm: figure is hang-up to exit")


def unread_call_sent_back(peak):
    """A caller who reads nothing holds the door's sends; a watcher still
    gets in and F10 sends the caller back."""
    directory = door_directory()
    door, caller = start_door(directory, small=True)
    peak.watch(door.pid)
    # Spaces pass the title's holds; the menu after it no longer fits the
    # line, and the door's send is held from then on.
    for _ in range(8):
        time.sleep(0.3)
        caller.send(b" ")
    time.sleep(1)
    watcher = Watcher(directory, 1, peak)
    attached = watcher.shows("Watching node 1")
    time.sleep(0.5)
    start = time.monotonic()
    watcher.type(F10)
    code = wait_exit(door, 30)
    dropped = time.monotonic() - start
    watcher_code = watcher.finish()
    caller.close()
    ok = attached and code == 0 and dropped < 10 and watcher_code == 0
    return dict(attack="caller reads nothing; watched, then F10", sent=0, dropped=dropped,
                door=peak.of(door.pid), watcher=peak.of(watcher.process.pid), ok=ok,
                note="figure is F10 to the door's exit" if ok else
                f"attached={attached} door={code} watcher={watcher_code}")


def paste_into_watch(peak):
    """8 MB pasted into the watcher's terminal, then Ctrl-]."""
    directory = door_directory()
    door, caller = start_door(directory)
    peak.watch(door.pid)
    Reader(lambda: caller.recv(65536))
    watcher = Watcher(directory, 1, peak)
    attached = watcher.shows("Watching node 1")
    paste = b"x" * (8 << 20)
    pasted = threading.Thread(target=lambda: [watcher.type(paste[i:i + 65536])
                                              for i in range(0, len(paste), 65536)])
    start = time.monotonic()
    pasted.start()
    pasted.join(60)
    detach = time.monotonic()
    watcher.type(DETACH)
    watcher_code = watcher.finish(30)
    left = time.monotonic() - detach
    alive = poll(door) is None
    caller.close()
    wait_exit(door, 10)
    ok = attached and watcher_code == 0 and alive and b"Left node 1" in watcher.reader.text
    return dict(attack="8 MB pasted into WATCH, then Ctrl-]", sent=len(paste),
                dropped=left, door=peak.of(door.pid), watcher=peak.of(watcher.process.pid),
                ok=ok, note=f"paste took {detach - start:.1f} s; figure is Ctrl-] to the "
                "watcher's exit; the call goes on" if ok else "WATCH HELD")


def raw_watcher_flood(peak):
    """A watcher of its own on the watch socket: attached, it sends keys
    without end and reads nothing of the frames."""
    directory = door_directory()
    door, caller = start_door(directory)
    peak.watch(door.pid)
    Reader(lambda: caller.recv(65536))
    time.sleep(0.5)
    path = next(os.path.join(directory, name) for name in os.listdir(directory)
                if name.endswith(".watch"))
    watcher = socket.socket(socket.AF_UNIX)
    watcher.connect(path)
    watcher.sendall(b"\0\0")
    sent = send_until_gone(watcher, door, flood_of(b"x", 64 << 20), 10)
    alive = poll(door) is None
    watcher.close()
    caller.close()
    wait_exit(door, 10)
    return dict(attack="10 s of keys on the watch socket, frames never read", sent=sent,
                dropped=None, door=peak.of(door.pid), ok=alive,
                note="the door keeps at most 1024 keys waiting; the call goes on" if alive
                else "DOOR ENDED")


def ten_watchers(peak):
    """Ten watchers at once on one call: four get in, six are told it is full."""
    directory = door_directory()
    door, caller = start_door(directory)
    peak.watch(door.pid)
    Reader(lambda: caller.recv(65536))
    time.sleep(0.5)
    watchers = [Watcher(directory, 1, peak) for _ in range(10)]
    time.sleep(3)
    refused = [w for w in watchers if poll(w.process) is not None]
    attached = [w for w in watchers if poll(w.process) is None]
    full = sum(1 for w in refused if w.process.returncode != 0 and
               b"already has 4 watchers" in w.reader.text)
    ended = sum(1 for w in refused if b"has ended" in w.reader.text)
    for w in attached:
        w.type(DETACH)
    for w in watchers:
        w.finish()
    caller.close()
    wait_exit(door, 10)
    ok = len(attached) == 4 and full == 6 and ended == 0
    return dict(attack="ten watchers at once", sent=0, dropped=None, door=peak.of(door.pid),
                watcher=max(peak.of(w.process.pid) for w in watchers), ok=ok,
                note=f"{len(attached)} attached, {full} told the node is full (exit 1)")


def mib(kib):
    return "" if kib is None else f"{kib / 1024:.1f}"


def main():
    global BINARY, DATA
    BINARY, DATA = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    peak = Peak()
    attacks = [lambda: negotiation_flood(peak),
               lambda: long_subnegotiation(peak, 4 << 20),
               lambda: long_subnegotiation(peak, 16385, b"Mallory\r\n"),
               lambda: key_storm(peak),
               lambda: unread_call_sent_back(peak),
               lambda: paste_into_watch(peak),
               lambda: raw_watcher_flood(peak),
               lambda: ten_watchers(peak)]
    rows = [attack() for attack in attacks]
    peak.end()
    print("| attack | bytes sent | peer let go after (s) | door peak RSS (MiB) "
          "| watcher peak RSS (MiB) | met | what happened |")
    print("|---|---|---|---|---|---|---|")
    failed = 0
    for row in rows:
        met = row["ok"] and row["door"] < DOOR_MOST_KIB
        failed += not met
        dropped = "" if row["dropped"] is None else f"{row['dropped']:.2f}"
        print(f"| {row['attack']} | {row['sent']} | {dropped} | {mib(row['door'])} | "
              f"{mib(row.get('watcher'))} | {'yes' if met else 'NO'} | {row['note']} |")
    print()
    print(f"Door target: under {DOOR_MOST_KIB // 1024} MiB whatever a peer sends.")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

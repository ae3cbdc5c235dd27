#!/usr/bin/env python3
"""Keeps the ports of scripts/run.sh's servers for the run, and tells it when a
server ends.

run.sh starts it beside its servers and writes commands to its standard input,
one a line; each is answered on standard output with "ok" or "err REASON":

  hold PORT [PID]  binds a socket to 127.0.0.1:PORT (once: a port held already
                   is only named for PID again) that does not listen, with
                   SO_REUSEPORT, which the server's own listener has too. The
                   kernel shares a port among sockets of one user alone, so
                   while the keeper runs no other user can bind the port, even
                   after the server died: the client's calls to it are refused
                   instead of reaching another user's program. PID names the
                   server whose port it is (for the messages).
  take PID tcp PORT
  take PID udp     takes a copy of the process's own socket (pidfd_getfd):
                   its listener on 127.0.0.1:PORT, or every UDP socket it has
                   bound, for a program whose socket shares its port with no
                   other (aria2c, qbittorrent-nox, the rendezvous server, the
                   tunnel service). The socket outlives the process, so no
                   other user can bind its port while the keeper runs; once
                   the process ended, a listener taken stops listening (calls
                   to it are refused) and stays bound, and a UDP socket stays
                   bound (what is sent to it is read by no one). The system
                   gives a copy only to a process that may trace the program
                   (root, or the same user where ptrace is not restricted to
                   a process's ancestors): otherwise "err", and the keeper's
                   word on the program's end names only what it holds.
  watch NAME PID   watches a server process (by a pidfd: its end is seen at
                   once, child or not). When it ends unasked, the keeper says
                   so on standard error, sends SIGUSR1 to its parent (run.sh,
                   which then ends the run), and keeps the ports. A process
                   stopped as asked (below) ends without ending the run.
  outlive PID      once its input ends, the keeper keeps the ports until this
                   process (the client's) ended too, at most a minute.
  quiet            watches no more (the script stops the servers itself).
  listen PATH      takes the commands of scripts/demo-device.sh on a local
                   socket at PATH (in the demo device's home, the user's
                   alone), from processes of the keeper's own user only:
                   "stopping PID" (a stop asked for: the process may end, the
                   run goes on and its ports stay held until the run ends:
                   the device's for its next start, a download program's as
                   its next start draws new ones), "hold", "take" and
                   "watch" (what a start started).

The keeper ends when its input ends (the script stopped, or died: only the
script holds the pipe), once the processes it outlives ended.
"""

import ctypes
import os
import select
import signal
import socket
import stat
import struct
import sys
import time

PIDFD_GETFD = 438  # the system call's number, the same on every Linux architecture


class Keeper:
    def __init__(self):
        self.held = []  # sockets
        self.held_tcp = set()  # the ports "hold" holds
        self.ports = {}  # pid -> the ports held for it ("TCP 127.0.0.1:P"), each once
        self.drawn = set()  # pids with a socket taken: their next start draws new ports
        self.taken = {}  # pid -> listeners taken from it, to stop once it ended
        self.watched = {}  # pidfd -> (name, pid)
        self.asked = set()  # pids whose stop was asked for
        self.outlived = []  # pidfds
        self.control = None  # the listening local socket of "listen"
        self.control_path = None
        self.parent = os.getppid()

    def name_port(self, pid, where):
        names = self.ports.setdefault(pid, [])
        if where not in names:
            names.append(where)

    def hold(self, port, pid):
        # Held once however often it is asked (the run and the device's
        # script each say so for the device, and again at each start).
        if port not in self.held_tcp:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
                sock.bind(("127.0.0.1", port))
            except OSError:
                sock.close()
                raise
            self.held.append(sock)
            self.held_tcp.add(port)
        if pid is not None:
            self.name_port(pid, f"TCP 127.0.0.1:{port}")

    def take(self, pid, kind, port):
        """Copies the process's sockets of that kind (its listener on port)."""
        inodes = sockets_of(pid)
        wanted = listed_sockets(kind, port)
        found = [(fd, wanted[inode]) for fd, inode in inodes.items() if inode in wanted]
        if not found:
            raise OSError(f"process {pid} holds no such socket")
        pidfd = os.pidfd_open(pid)
        try:
            for fd, where in found:
                copy = ctypes.CDLL(None, use_errno=True).syscall(PIDFD_GETFD, pidfd, fd, 0)
                if copy < 0:
                    raise OSError(ctypes.get_errno(), os.strerror(ctypes.get_errno()))
                sock = socket.socket(fileno=copy)
                self.held.append(sock)
                self.name_port(pid, where)
                self.drawn.add(pid)
                if kind == "tcp":
                    self.taken.setdefault(pid, []).append(sock)
        finally:
            os.close(pidfd)

    def ended(self, fd):
        name, pid = self.watched.pop(fd)
        os.close(fd)
        # A listener taken from it: no other user may bind its port (it shares
        # nothing now), and calls to it are refused rather than left waiting.
        for sock in self.taken.pop(pid, []):
            try:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 0)
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 0)
                sock.shutdown(socket.SHUT_RD)
            except OSError:
                pass
        ports = self.ports.pop(pid, [])
        held = f"its port{'s' if len(ports) > 1 else ''} ({', '.join(ports)})" if ports else ""
        if pid in self.asked:
            self.asked.discard(pid)
            then = ""
            if held:
                # A program whose socket was taken binds new ports at its next
                # start; a port held beside its server is bound again by it.
                why = " (its next start draws new ones)" if pid in self.drawn else ", for its next start"
                then = f", and {held} stay{'' if len(ports) > 1 else 's'} held until the run ends{why}"
            self.drawn.discard(pid)
            say(f"run.sh: the {name} (pid {pid}) was stopped as asked (scripts/demo-device.sh stop); "
                f"the run goes on{then}")
            return
        then = (f", and nothing more reaches {held}: held for the run until then" if held
                else " (no port of its is held)")
        say(f"run.sh: the {name} (pid {pid}) ended unasked (a crash, a kill); the run ends{then}")
        # Only the script that started the keeper is told (were it gone, its
        # parent now would be another process).
        if os.getppid() == self.parent:
            os.kill(self.parent, signal.SIGUSR1)

    def watch(self, name, pid):
        if pid in (watched_pid for _, watched_pid in self.watched.values()):
            return
        self.watched[os.pidfd_open(pid)] = (name.replace("_", " "), pid)

    def listen(self, path):
        if self.control is not None:
            raise OSError("already listening")
        folder, name = os.path.split(path)
        # A socket's path is short; the folder is reached by a descriptor.
        dirfd = os.open(folder or ".", os.O_RDONLY | os.O_DIRECTORY)
        try:
            place = f"/proc/self/fd/{dirfd}/{name}"
            try:
                os.unlink(name, dir_fd=dirfd)
            except FileNotFoundError:
                pass
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            old = os.umask(0o077)
            try:
                sock.bind(place)
            finally:
                os.umask(old)
            sock.listen(8)
        finally:
            os.close(dirfd)
        self.control, self.control_path = sock, path

    def serve_control(self):
        """Answers one connection to the local socket, from this user only."""
        conn, _ = self.control.accept()
        with conn:
            _, uid, _ = struct.unpack("3i", conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
            if uid != os.geteuid():
                return
            conn.settimeout(5)
            data = b""
            try:
                while len(data) < 4096:
                    got = conn.recv(4096)
                    if not got:
                        break
                    data += got
                answers = [self.answer(line.split(), control=True)
                           for line in data.decode(errors="replace").splitlines()]
                conn.sendall("".join(a + "\n" for a in answers).encode())
            except OSError:
                pass

    def answer(self, words, control=False):
        try:
            if len(words) in (2, 3) and words[0] == "hold":
                self.hold(int(words[1]), int(words[2]) if len(words) == 3 else None)
            elif len(words) == 4 and words[0] == "take" and words[2] == "tcp":
                self.take(int(words[1]), "tcp", int(words[3]))
            elif len(words) == 3 and words[0] == "take" and words[2] == "udp":
                self.take(int(words[1]), "udp", None)
            elif len(words) == 3 and words[0] == "watch":
                self.watch(words[1], int(words[2]))
            elif len(words) == 2 and words[0] == "stopping" and control:
                self.asked.add(int(words[1]))
            elif words == ["quiet"] and not control:
                for fd in self.watched:
                    os.close(fd)
                self.watched.clear()
            elif len(words) == 2 and words[0] == "outlive" and not control:
                self.outlived.append(os.pidfd_open(int(words[1])))
            elif len(words) >= 2 and words[0] == "listen" and not control:
                self.listen(" ".join(words[1:]))  # a path of the home, blanks and all
            else:
                return "err bad command"
        except (OSError, ValueError, OverflowError) as error:
            return f"err {error}"
        return "ok"

    def close_control(self):
        if self.control is None:
            return
        self.control.close()
        self.control = None
        try:
            if socket_file(self.control_path):
                os.unlink(self.control_path)
        except OSError:
            pass


def say(text):
    print(text, file=sys.stderr, flush=True)


def socket_file(path):
    return stat.S_ISSOCK(os.lstat(path).st_mode)


def sockets_of(pid):
    """The process's descriptors that are sockets: fd -> inode."""
    found = {}
    folder = f"/proc/{pid}/fd"
    for entry in os.listdir(folder):
        try:
            target = os.readlink(f"{folder}/{entry}")
        except OSError:
            continue
        if target.startswith("socket:[") and target.endswith("]"):
            found[int(entry)] = target[8:-1]
    return found


def listed_sockets(kind, port):
    """The kernel's sockets of the kind, this user's: inode -> what it is.
    For tcp the listeners on 127.0.0.1:port (or any address); for udp all."""
    found = {}
    tables = ("tcp", "tcp6") if kind == "tcp" else ("udp", "udp6")
    for table in tables:
        try:
            with open(f"/proc/net/{table}") as lines:
                next(lines)
                for line in lines:
                    fields = line.split()
                    if len(fields) < 10 or int(fields[7]) != os.geteuid():
                        continue
                    address, _, hex_port = fields[1].rpartition(":")
                    bound = int(hex_port, 16)
                    if kind == "tcp" and (fields[3] != "0A" or bound != port):
                        continue
                    family = "TCP" if kind == "tcp" else "UDP"
                    found[fields[9]] = f"{family} {readable(address)}:{bound}"
        except OSError:
            continue
    return found


def readable(address):
    raw = bytes.fromhex(address)
    # Each 32-bit word in the machine's own order.
    raw = b"".join(raw[i:i + 4][::-1] if sys.byteorder == "little" else raw[i:i + 4]
                   for i in range(0, len(raw), 4))
    if len(raw) == 4:
        return socket.inet_ntop(socket.AF_INET, raw)
    return "[" + socket.inet_ntop(socket.AF_INET6, raw) + "]"


def main():
    # A closed terminal or a Ctrl-C reaches every process of the run's group:
    # the keeper ends with its input, once the script stopped the servers.
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    keeper = Keeper()
    fd_in = sys.stdin.buffer.fileno()
    pending = b""
    while True:
        control = [keeper.control] if keeper.control is not None else []
        ready, _, _ = select.select([fd_in] + list(keeper.watched) + control, [], [])
        for fd in ready:
            if fd in keeper.watched:
                keeper.ended(fd)
            elif keeper.control is not None and fd is keeper.control:
                keeper.serve_control()
        if fd_in not in ready:
            continue
        data = os.read(fd_in, 4096)
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            print(keeper.answer(line.decode(errors="replace").split(" ")), flush=True)
    # The input ended: no more commands from the device's script either, and
    # the ports stay held while the client may still call them.
    keeper.close_control()
    end = time.monotonic() + 60
    for fd in keeper.outlived:
        left = end - time.monotonic()
        if left > 0:
            select.select([fd], [], [], left)
    for sock in keeper.held:
        sock.close()


if __name__ == "__main__":
    main()

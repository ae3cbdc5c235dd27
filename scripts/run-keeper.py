#!/usr/bin/env python3
"""Keeps the ports of scripts/run.sh's servers for the run, and tells it when a
server ends.

run.sh starts it beside its servers and writes commands to its standard input,
one a line; each is answered on standard output with "ok" or "err REASON":

  hold PORT        binds a socket to 127.0.0.1:PORT that does not listen, with
                   SO_REUSEPORT, which the server's own listener has too. The
                   kernel shares a port among sockets of one user alone, so
                   while the keeper runs no other user can bind the port, even
                   after the server died: the client's calls to it are refused
                   instead of reaching another user's program.
  watch NAME PID   watches a server process (by a pidfd: its end is seen at
                   once, child or not). When it ends, the keeper says so on
                   standard error, sends SIGUSR1 to its parent (run.sh, which
                   then ends the run), and keeps the ports.
  outlive PID      once its input ends, the keeper keeps the ports until this
                   process (the client's) ended too, at most a minute.
  quiet            watches no more (the script stops the servers itself).

The keeper ends when its input ends (the script stopped, or died: only the
script holds the pipe), once the processes it outlives ended.
"""

import os
import select
import signal
import socket
import sys
import time


def main():
    # A closed terminal or a Ctrl-C reaches every process of the run's group:
    # the keeper ends with its input, once the script stopped the servers.
    signal.signal(signal.SIGHUP, signal.SIG_IGN)
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    held = []
    watched = {}  # pidfd -> (name, pid)
    outlived = []  # pidfds
    parent = os.getppid()
    lines = sys.stdin.buffer
    fd_in = lines.fileno()
    pending = b""
    while True:
        ready, _, _ = select.select([fd_in] + list(watched), [], [])
        for fd in ready:
            if fd in watched:
                name, pid = watched.pop(fd)
                os.close(fd)
                print(f"run.sh: the {name} (pid {pid}) ended unasked (a crash, a kill); the run ends, and "
                      "nothing more is sent to its port, held for the run until then", file=sys.stderr, flush=True)
                # Only the script that started the keeper is told (were it
                # gone, its parent now would be another process).
                if os.getppid() == parent:
                    os.kill(parent, signal.SIGUSR1)
        if fd_in not in ready:
            continue
        data = os.read(fd_in, 4096)
        if not data:
            break
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            print(answer(line.decode(errors="replace").split(), held, watched, outlived), flush=True)
    # The input ended: the ports stay held while the client may still call them.
    end = time.monotonic() + 60
    for fd in outlived:
        left = end - time.monotonic()
        if left > 0:
            select.select([fd], [], [], left)
    for sock in held:
        sock.close()


def answer(words, held, watched, outlived):
    try:
        if len(words) == 2 and words[0] == "hold":
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
            sock.bind(("127.0.0.1", int(words[1])))
            held.append(sock)
        elif len(words) == 3 and words[0] == "watch":
            watched[os.pidfd_open(int(words[2]))] = (words[1].replace("_", " "), int(words[2]))
        elif words == ["quiet"]:
            for fd in watched:
                os.close(fd)
            watched.clear()
        elif len(words) == 2 and words[0] == "outlive":
            outlived.append(os.pidfd_open(int(words[1])))
        else:
            return "err bad command"
    except (OSError, ValueError, OverflowError) as error:
        return f"err {error}"
    return "ok"


if __name__ == "__main__":
    main()

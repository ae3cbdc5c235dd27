# What counts as the user's own, for the run's scripts (sourced by
# scripts/run.sh and scripts/demo-device.sh): a pid file or a port names a
# server of the run only when the kernel lists what it names as this user's.
# Pids are reused and a process sets its own command line, so another user's
# program may carry the words a script looks for under a stale pid; and once
# a server is gone, another user may listen on its port.
# The checks run in polls on machines that may be busy: each reads the
# kernel's tables with the shell's own reads, and starts one program at most
# (a readlink of the program, a find over the process's descriptors).

# own_process PID PROGRAM: whether PID is a running process of this user
# (real and effective uid) running PROGRAM (/proc/PID/exe, which the process
# cannot set; a program replaced since it started still counts): the file a
# path names, followed through its links as the kernel followed them, or
# else a program file of that name.
own_process() {
  local key real effective exe
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  # The error goes before the redirection that may fail (a pid gone since).
  while read -r key real effective _; do
    [ "$key" != Uid: ] || break
  done 2>/dev/null <"/proc/$1/status" || return 1
  [ "$key" = Uid: ] && [ "$real" = "$EUID" ] && [ "$effective" = "$EUID" ] || return 1
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  case $2 in
    */*) [ "$exe" = "$(readlink -f -- "$2" 2>/dev/null)" ] ;;
    *) [ "${exe##*/}" = "$2" ] ;;
  esac
}

# tcp_listeners PORT: sets listeners_found (the number of listeners on
# 127.0.0.1:PORT or on every address, anybody's) and own_inodes (the socket
# inodes of those owned by this user), from one reading of the kernel's table.
tcp_listeners() {
  local hex address state uid inode
  listeners_found=0 own_inodes=()
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  printf -v hex '%04X' "$1"
  # "sl local remote state queues timer retransmits uid timeout inode": the
  # address in the machine's own byte order.
  while read -r _ address _ state _ _ _ uid _ inode _; do
    [ "$state" = 0A ] || continue
    case $address in
      "0100007F:$hex" | "7F000001:$hex" | "00000000:$hex") ;;
      *) continue ;;
    esac
    listeners_found=$((listeners_found + 1))
    [ "$uid" != "$EUID" ] || own_inodes+=("$inode")
  done 2>/dev/null </proc/net/tcp || return 1
}

# own_listener PORT PID: whether the kernel lists a listener on 127.0.0.1:PORT
# (or on every address) owned by this user, held by the process PID: one
# reading of the table, and one look through the process's descriptors for
# any of the listeners' sockets.
own_listener() {
  local inode names=()
  [[ "$2" =~ ^[0-9]+$ ]] || return 1
  tcp_listeners "$1" || return 1
  [ "${#own_inodes[@]}" -gt 0 ] || return 1
  for inode in "${own_inodes[@]}"; do names+=(-o -lname "socket:\\[$inode\\]"); done
  [ -n "$(find "/proc/$2/fd" -mindepth 1 -maxdepth 1 \( "${names[@]:1}" \) -print -quit 2>/dev/null)" ]
}

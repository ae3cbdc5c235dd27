# What counts as the user's own, for the run's scripts (sourced by
# scripts/run.sh and scripts/demo-device.sh): a pid file or a port names a
# server of the run only when the kernel lists what it names as this user's.
# Pids are reused and a process sets its own command line, so another user's
# program may carry the words a script looks for under a stale pid; and once
# a server is gone, another user may listen on its port.
# The checks run in polls on machines that may be busy, beside other users'
# sockets and processes: each reads a kernel table once, in one pass (awk,
# whose reads go straight through; a shell loop reading /proc seeks back after
# every line, and each seek makes the kernel walk its table again), and starts
# one program at most for it (awk, a readlink of the program, a find over the
# process's descriptors).

# own_process PID PROGRAM: whether PID is a running process of this user
# (real and effective uid) running PROGRAM (/proc/PID/exe, which the process
# cannot set; a program replaced since it started still counts): the file a
# path names, followed through its links as the kernel followed them, or
# else a program file of that name.
own_process() {
  local exe
  own_pid "$1" || return 1
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  case $2 in
    */*) [ "$exe" = "$(readlink -f -- "$2" 2>/dev/null)" ] ;;
    *) [ "${exe##*/}" = "$2" ] ;;
  esac
}

# own_pid PID: whether PID is a running process of this user (real and
# effective uid), whatever it runs. The status file is a few lines long.
own_pid() {
  local key="" real="" effective=""
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  # The error goes before the redirection that may fail (a pid gone since).
  while read -r key real effective _; do
    [ "$key" != Uid: ] || break
  done 2>/dev/null <"/proc/$1/status" || return 1
  [ "$key" = Uid: ] && [ "$real" = "$EUID" ] && [ "$effective" = "$EUID" ]
}

# The kernel writes an IPv4 address in its tables as the 32-bit word it
# keeps, in the machine's own byte order: 127.0.0.1 is 0100007F on a
# little-endian machine (7F000001 there is 1.0.0.127) and 7F000001 on a
# big-endian one.
case $(printf '\001\000' | od -An -tu2) in
  *256*) own_loopback_word=7F000001 ;;
  *) own_loopback_word=0100007F ;;
esac

# tcp_listeners PORT: sets listeners_found (the number of listeners on
# 127.0.0.1:PORT or on every address, anybody's) and own_inodes (the socket
# inodes of those owned by this user), from one reading of the kernel's table.
tcp_listeners() {
  local said hex fields=()
  listeners_found=0 own_inodes=()
  [[ "$1" =~ ^[0-9]{1,5}$ ]] && [ "$((10#$1))" -le 65535 ] || return 1
  printf -v hex '%04X' "$((10#$1))"
  # "sl local remote state queues timer retransmits uid timeout inode".
  said=$(awk -v loopback="$own_loopback_word:$hex" -v any="00000000:$hex" -v uid="$EUID" '
    FNR > 1 && $4 == "0A" && ($2 == loopback || $2 == any) {
      found++
      if ($8 == uid) inodes = inodes " " $10
    }
    END { print found + 0 inodes }' /proc/net/tcp 2>/dev/null) || return 1
  read -r -a fields <<<"$said"
  [[ "${fields[0]:-}" =~ ^[0-9]+$ ]] || return 1
  listeners_found=${fields[0]}
  own_inodes=("${fields[@]:1}")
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

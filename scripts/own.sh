# What counts as the user's own, for the run's scripts (sourced by
# scripts/run.sh and scripts/demo-device.sh): a pid file or a port names a
# server of the run only when the kernel lists what it names as this user's.
# Pids are reused and a process sets its own command line, so another user's
# program may carry the words a script looks for under a stale pid; and once
# a server is gone, another user may listen on its port.

# own_process PID PROGRAM: whether PID is a running process of this user
# (real and effective uid) running PROGRAM (/proc/PID/exe, which the process
# cannot set; a program replaced since it started still counts): the file a
# path names, followed through its links as the kernel followed them, or
# else a program file of that name.
own_process() {
  local uids real effective exe user
  [[ "$1" =~ ^[0-9]+$ ]] || return 1
  user=$(id -u)
  # The error goes before the redirection that may fail (a pid gone since).
  uids=$(sed -n 's/^Uid:[[:space:]]*//p' 2>/dev/null <"/proc/$1/status") || return 1
  read -r real effective _ <<<"$uids"
  [ "$real" = "$user" ] && [ "$effective" = "$user" ] || return 1
  exe=$(readlink "/proc/$1/exe" 2>/dev/null) || return 1
  exe=${exe% (deleted)}
  case $2 in
    */*) [ "$exe" = "$(readlink -f -- "$2" 2>/dev/null)" ] ;;
    *) [ "${exe##*/}" = "$2" ] ;;
  esac
}

# own_listener PORT PID: whether the kernel lists a listener on 127.0.0.1:PORT
# (or on every address) owned by this user, held by the process PID.
own_listener() {
  local hex inodes inode fd
  [[ "$1" =~ ^[0-9]+$ ]] && [[ "$2" =~ ^[0-9]+$ ]] || return 1
  hex=$(printf '%04X' "$1")
  # "sl local remote state queues timer retransmits uid timeout inode": the
  # address in the machine's own byte order.
  inodes=$(awk -v port="$hex" -v uid="$(id -u)" '$4 == "0A" && $8 == uid &&
    ($2 == "0100007F:" port || $2 == "7F000001:" port || $2 == "00000000:" port) { print $10 }' \
    /proc/net/tcp 2>/dev/null) || return 1
  for inode in $inodes; do
    for fd in /proc/"$2"/fd/*; do
      [ "$(readlink "$fd" 2>/dev/null)" != "socket:[$inode]" ] || return 0
    done
  done
  return 1
}

#!/usr/bin/env bash
# Starts the demo device: a stand-in for the storage device on 127.0.0.1
# that serves a demo folder, so the client can be tried without a device.
#
#   scripts/demo-device.sh          builds it if needed, starts it in the
#                                   background and prints the address, user
#                                   and password for local-mode sign-in
#   scripts/demo-device.sh stop     stops it
#
# Everything lives in $DEMO_DEVICE_HOME (default ~/.local/share/marvek-demo-device):
#   files/     the folder the device serves; a few sample files on first run
#   temp/      partial uploads, and offline/: aria2c and qbittorrent-nox for
#              the offline downloads when they are installed (their settings,
#              state and logs), both on 127.0.0.1 with every discovery feature
#              off and no outside tracker; a few sample tasks are added at the
#              first start, and both are stopped with the device. Each takes
#              calls only with its secret, drawn afresh at every start (mode
#              0600) and passed on by the device: aria2's RPC secret in
#              offline/aria2/secret, qBittorrent's web interface password (user
#              "admin") in offline/qbt/password. A program counts as started
#              only once the kernel lists its listener as that very process's
#              (another user may take a port drawn for it first), and the
#              device sends nothing to a listener that is not this user's
#   password   the sign-in password, made up on first run (mode 0600)
#   port       the port, chosen on first run (below the ephemeral range; when
#              every port drawn there is taken, one the system chooses) and
#              kept, so the address the client remembers still works at the
#              next start
#   run-keeper while scripts/run.sh runs, its keeper's socket: a stop is told
#              to it first (the run goes on, the ports stay held until the
#              run ends), and a start
#              tells it what it started; run-options, the options the run
#              started the device with, which a start without
#              DEMO_DEVICE_OPTIONS takes during that run
#   pid, log, address
# The pid file names the device only while the kernel lists that process as
# this user's, running the demo-device program, and holding the listener on
# the kept port (scripts/own.sh): a stale one never names another user's
# program, whatever its command line says.
# The sample files are made once, in $DEMO_DEVICE_SAMPLES (default
# ~/.cache/marvek-demo-device/samples), and copied into each new home; a cache
# that is not the user's alone (another owner, a link, or an entry the group
# or others may write, its own folder's included) is not used, and the
# samples are made for that start.
# DEMO_DEVICE_PORT picks the port (default: the stored one, else a free one).
# DEMO_DEVICE_BIN names a demo-device program to run instead of building one.
# DEMO_DEVICE_OPTIONS passes switches of the device's operation families,
# blank-separated KEY=VALUE pairs (for example "model=P7", or "model=P7
# raid_mode=raid5 bay5=hot" for a P7 whose fifth bay is a hot spare).
#
# How long it takes: a start gives up after 240 s of waiting (ending what it
# started and failing), a stop ends within about 50 s (each download program
# and the device are given 10 s to end after a TERM, the download programs to
# save their tasks, then killed, and a killed one is waited for 5 s at most;
# the stop says which it had to kill), and both start few programs on the
# way: a busy machine makes each of them slow. Waits on programs being slow
# are bounded by the start's time and never by a number of polls alone. A
# start ended half-way (Ctrl-C, a closed terminal, a kill of the script) ends
# what it started before the script goes.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

home=${DEMO_DEVICE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/marvek-demo-device}
pidfile=$home/pid
. scripts/own.sh

# nap SECONDS: a pause without a sleep process for each poll: a read that
# times out on a pipe this shell holds open at both ends (closed for the
# programs left running).
exec {nap_fd}<> <(:)
nap() { read -r -t "$1" -u "$nap_fd" _ || true; }

# The start's time: its waits give up once it is over (in_time fails).
deadline=$((SECONDS + 240))
in_time() { [ "$SECONDS" -lt "$deadline" ]; }

# pid_of FILE PROGRAM PATTERN: the pid the file names, if that process is
# this user's, runs PROGRAM (its file's name) and has the pattern on its
# command line (pids are reused; another user's process may carry the words).
pid_of() {
  local pid="" args=()
  [ -f "$1" ] || return 1
  read -r pid <"$1" || [ -n "$pid" ] || return 1
  own_process "$pid" "$2" || return 1
  # The error goes before the redirection that may fail (a pid gone since).
  mapfile -d '' args 2>/dev/null <"/proc/$pid/cmdline" || return 1
  [[ "${args[*]}" =~ $3 ]] || return 1
  echo "$pid"
}

# The pid of the running demo device, if the pid file names one that holds
# the listener on the kept port.
running_pid() {
  local pid port=""
  pid=$(pid_of "$pidfile" demo-device "demo-device.*--root $home/files") || return 1
  read -r port 2>/dev/null <"$home/port" || [ -n "$port" ] || return 1
  own_listener "$port" "$pid" || return 1
  echo "$pid"
}

# ---- The run's keeper ---------------------------------------------------------

# While scripts/run.sh runs, its keeper (scripts/run-keeper.py) takes the
# commands of this script on a local socket in the device's home: a stop
# asked for here is told to it first (the run goes on, the ports stay held
# until the run ends), and a start tells it what it started (the ports to
# hold, the processes to watch). Without a run (no socket, or one a run left
# behind that nobody answers) nothing is told.
keeper=$home/run-keeper

# keeper_say LINE...: tells the keeper; fails when it answers anything but
# "ok" to a line, with status 3 when no run's keeper answers at all.
keeper_say() {
  [ -S "$keeper" ] || return 3
  python3 - "$keeper" "$@" <<'PY'
import os, socket, struct, sys
folder, name = os.path.split(sys.argv[1])
lines = sys.argv[2:]
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.settimeout(30)
try:
    # A socket's path is short; the folder is reached by a descriptor.
    dirfd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    sock.connect(f"/proc/self/fd/{dirfd}/{name}")
except OSError:
    sys.exit(3)  # no run takes it
_, uid, _ = struct.unpack("3i", sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))
if uid != os.geteuid():
    sys.exit("demo device: the keeper's socket is another user's; nothing told")
sock.sendall("".join(line + "\n" for line in lines).encode())
sock.shutdown(socket.SHUT_WR)
said = b""
while len(said) < 65536:
    got = sock.recv(4096)
    if not got:
        break
    said += got
answers = said.decode(errors="replace").splitlines()
if answers != ["ok"] * len(lines):
    sys.exit("demo device: the run's keeper did not take " + "; ".join(lines) + ": " + "; ".join(answers))
PY
}
# keeper_tell LINE...: the same, and nothing to tell without a run.
keeper_tell() {
  local status=0
  keeper_say "$@" || status=$?
  [ "$status" -eq 0 ] || [ "$status" -eq 3 ]
}

# ---- Offline downloads: aria2c and qbittorrent-nox beside the device ---------

offline=$home/temp/offline
# A torrent that is not served anywhere: its tracker is a closed local port.
sample_tracker=http://127.0.0.1:9/announce

# The program file of a download program (aria2 or qbt).
offline_program() {
  if [ "$1" = aria2 ]; then echo aria2c; else echo qbittorrent-nox; fi
}
# The pid of a running download program (aria2 or qbt) this script started:
# its command line names this device's folder.
offline_pid() {
  pid_of "$offline/$1.pid" "$(offline_program "$1")" "$offline/"
}

# Both save their tasks on the way out, which on a loaded machine may take
# longer than their time: they are ended all the same, before their files go
# (another start must not find a program still holding its port unnamed).
stop_offline() {
  local name pid
  for name in aria2 qbt; do
    if pid=$(offline_pid "$name"); then
      keeper_tell "stopping $pid" || true
      end_program "$(offline_program "$name")" "$pid" || true
    fi
    rm -f "$offline/$name.pid" "$offline/$name.port"
  done
}

# draw_for_offline COUNT [PASSWORD_FILE]: one interpreter for what the shell
# cannot make itself: COUNT TCP ports on 127.0.0.1 that were free a moment
# ago, added to spare_ports (another user may take one before the program
# binds it: run_offline checks who did), and with a file, qBittorrent's form
# of the password it holds in qbt_hash: PBKDF2-SHA512 with a fresh salt,
# "@ByteArray(SALT:KEY)" in base64.
spare_ports=() qbt_hash=""
draw_for_offline() {
  local said ports
  said=$(
    python3 - "$@" 2>/dev/null <<'PY'
import base64, hashlib, os, socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
if len(sys.argv) > 2:
    password = open(sys.argv[2], "rb").read().strip()
    salt = os.urandom(16)
    key = hashlib.pbkdf2_hmac("sha512", password, salt, 100000, 64)
    print("@ByteArray(%s:%s)" % (base64.b64encode(salt).decode(), base64.b64encode(key).decode()))
PY
  ) || return 1
  read -r -a ports <<<"${said%%$'\n'*}"
  spare_ports+=("${ports[@]}")
  if [ "$#" -gt 1 ]; then qbt_hash=${said#*$'\n'}; fi
  [ -n "$qbt_hash" ] || [ "$#" -eq 1 ]
}
# free_port VAR: sets VAR to a port drawn for a download program.
free_port() {
  if [ "${#spare_ports[@]}" -eq 0 ]; then draw_for_offline 2 || return 1; fi
  [[ "${spare_ports[0]:-}" =~ ^[0-9]+$ ]] || return 1
  printf -v "$1" %s "${spare_ports[0]}"
  spare_ports=("${spare_ports[@]:1}")
}

# run_offline NAME PORT READY_URL COMMAND...: starts a download program in the
# background (its output in NAME/log) and waits until the kernel lists its
# listener on 127.0.0.1:PORT as that very process's (this user's,
# scripts/own.sh) and READY_URL answers. Any other listener there (another
# user's, who took the port first) is no program of the device's, whatever
# it answers: nothing is sent to it, the program is ended and the start
# fails, leaving nothing running, as it does when the program does not start.
run_offline() {
  local name=$1 port=$2 ready=$3 pid taken=0
  shift 3
  [[ "$port" =~ ^[0-9]+$ ]] || return 1
  nohup "$@" >"$offline/$name/log" 2>&1 {nap_fd}>&- &
  pid=$!
  started_pids+=("$pid $1")
  echo "$pid" >"$offline/$name.pid"
  # One reading of the kernel's table a poll until the port is listed: then
  # the listener is the program's own, or another's who took the port first.
  local until=$((SECONDS + 60))
  while alive "$pid" && in_time && [ "$SECONDS" -lt "$until" ]; do
    tcp_listeners "$port" || break
    if [ "$listeners_found" -gt 0 ]; then
      if own_listener "$port" "$pid"; then taken=1; fi
      break
    fi
    nap 0.2
  done
  if [ "$taken" -eq 1 ] && answers "$ready"; then
    echo "$port" >"$offline/$name.port"
    return 0
  fi
  echo "demo device: $1 did not start on port $port, or another program listens there (see $offline/$name/)" >&2
  end_program "$1" "$pid" || true
  rm -f "$offline/$name.pid" "$offline/$name.port"
  return 1
}

# answers URL: whether the URL answers within a minute, and while the start
# has time (any HTTP status: both programs refuse a call without their secret).
answers() {
  local status until=$((SECONDS + 60))
  while in_time && [ "$SECONDS" -lt "$until" ]; do
    status=$(curl -s -o /dev/null --max-time 2 -w '%{http_code}' "$1" 2>/dev/null) || true
    [ -n "$status" ] && [ "$status" != 000 ] && return 0
    nap 0.2
  done
  return 1
}

# random_text VAR LENGTH: sets VAR to LENGTH random letters and digits, each
# as likely as the others, from the kernel's random source (bash's SRANDOM;
# a shell without it reads /dev/urandom).
random_text() {
  local alphabet=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 text="" draw
  while [ -z "${SRANDOM:-}" ] && [ "${#text}" -lt "$2" ]; do
    text+=$(head -c 48 /dev/urandom | base64 | tr -d '/+=\n')
  done
  while [ "${#text}" -lt "$2" ]; do
    draw=$SRANDOM
    # 4294967292 is 62 * 69273666: a draw above it is drawn again.
    [ "$draw" -lt 4294967292 ] || continue
    text+=${alphabet:draw % 62:1}
  done
  printf -v "$1" %s "${text:0:$2}"
}

# secret FILE: makes FILE hold a random secret of 20 letters and digits, drawn
# afresh at every start (the umask of start keeps it to the user): whatever a
# listener once saw of an earlier one is good for nothing.
secret() {
  local random
  random_text random 20
  printf '%s' "$random" >"$1.new" && mv -f "$1.new" "$1"
}

# Each program gets a few tries: a port drawn may be taken before it binds it.
# A port drawn again that a try of this start already met taken (another
# user holds it) ends the tries: each try costs a program's start and end.
tried_ports=" "
tried_before() {
  [[ "$tried_ports" == *" $1 "* ]] && return 0
  tried_ports+="$1 "
  return 1
}
start_aria2() {
  local port bt_port session=() dir=$offline/aria2
  mkdir -p "$dir"
  # The RPC secret goes in a settings file, out of the process list.
  secret "$dir/secret"
  printf 'rpc-secret=%s\n' "$(<"$dir/secret")" >"$dir/aria2.conf"
  for _ in 1 2 3 4 5; do
    free_port port && free_port bt_port || return 1
    tried_before "$port" && return 1
    session=()
    [ -s "$dir/session" ] && session=(--input-file="$dir/session")
    if start_aria2_on "$port" "$bt_port" "${session[@]}"; then
      aria2_port=$port
      return 0
    fi
  done
  return 1
}
start_aria2_on() {  # port bt_port session-option
  local port=$1 bt_port=$2 dir=$offline/aria2
  shift 2
  run_offline aria2 "$port" "http://127.0.0.1:$port/jsonrpc?method=aria2.getVersion&id=1" \
    aria2c --conf-path="$dir/aria2.conf" --enable-rpc --rpc-listen-port="$port" --rpc-listen-all=false \
    --interface=127.0.0.1 --disable-ipv6=true --dir="$downloads" \
    --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false \
    --listen-port="$bt_port" --max-concurrent-downloads=1 --file-allocation=none --seed-time=0 \
    --follow-torrent=false --save-session="$dir/session" "$@" \
    --log="$dir/aria2.log" --log-level=notice --quiet=true
}

# The password (offline/qbt/password) and its hash (qbt_hash) are drawn by
# start_offline.
start_qbt() {
  local port bt_port dir=$offline/qbt
  mkdir -p "$dir/qBittorrent/config"
  [ -n "$qbt_hash" ] || return 1
  for _ in 1 2 3 4 5; do
    free_port port && free_port bt_port || return 1
    tried_before "$port" && return 1
    if start_qbt_on "$port" "$bt_port" "$qbt_hash"; then
      qbt_port=$port
      return 0
    fi
  done
  return 1
}
# Its web interface bans nobody (MaxAuthenticationFailCount=0): it counts
# failed logins per address, and every local user calls from 127.0.0.1, so
# another user's five wrong passwords would lock the device out for an hour.
# The password, drawn at each start, is 20 letters and digits: not guessed.
start_qbt_on() {  # port bt_port hash
  local port=$1 bt_port=$2 hash=$3 dir=$offline/qbt
  cat >"$dir/qBittorrent/config/qBittorrent.conf" <<CONF
[LegalNotice]
Accepted=true

[BitTorrent]
Session\DHTEnabled=false
Session\PeXEnabled=false
Session\LSDEnabled=false
Session\Interface=lo
Session\InterfaceName=lo
Session\InterfaceAddress=127.0.0.1
Session\Port=$bt_port
Session\AnonymousModeEnabled=true
Session\AddTrackersEnabled=false
Session\DefaultSavePath=$downloads
Session\TempPathEnabled=false
Session\QueueingSystemEnabled=false

[Network]
PortForwardingEnabled=false

[Preferences]
Connection\UPnP=false
Connection\ResolvePeerCountries=false
Connection\ResolvePeerHostNames=false
WebUI\Address=127.0.0.1
WebUI\Port=$port
WebUI\UseUPnP=false
WebUI\Username=admin
WebUI\Password_PBKDF2="$hash"
WebUI\LocalHostAuth=true
WebUI\MaxAuthenticationFailCount=0
WebUI\CSRFProtection=true
WebUI\HostHeaderValidation=true
WebUI\ServerDomains=localhost
WebUI\ClickjackingProtection=true
General\Locale=en
CONF
  run_offline qbt "$port" "http://127.0.0.1:$port/api/v2/app/version" \
    qbittorrent-nox --profile="$dir" --webui-port="$port"
}

# The sample tasks of the first start: on qBittorrent a magnet without peers
# (it stays on its metadata), the same paused, and a finished torrent whose
# files are in the download folder (its .torrent in bt/, for the add
# dialog's device tab); on aria2 a paused link and one that fails (nothing
# listens on port 9).
add_samples() {
  local qbt=http://127.0.0.1:$qbt_port/api/v2/torrents/add rpc=http://127.0.0.1:$aria2_port/jsonrpc
  local seed=$downloads/演示种子 torrent=$home/files/bt/演示种子.torrent jar=$offline/qbt/cookies token
  # Each program is asked only while the kernel lists its listener as that
  # very process's.
  if [ -n "$qbt_port" ] && own_listener "$qbt_port" "$(<"$offline/qbt.pid")"; then
    # Signed in with the password (sent from a file, out of the process list).
    printf 'username=admin&password=%s' "$(<"$offline/qbt/password")" |
      curl -sf -c "$jar" --data-binary @- "http://127.0.0.1:$qbt_port/api/v2/auth/login" >/dev/null || true
    curl -sf -b "$jar" -F "urls=magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=演示磁力链接" \
      "$qbt" >/dev/null || true
    curl -sf -b "$jar" -F "paused=true" \
      -F "urls=magnet:?xt=urn:btih:89abcdef0123456789abcdef0123456789abcdef&dn=已暂停的任务" \
      "$qbt" >/dev/null || true
    if command -v mktorrent >/dev/null 2>&1; then
      mkdir -p "$seed" "$home/files/bt"
      printf '第一部分：演示种子的内容。\n' >"$seed/第一部分.txt"
      printf '第二部分：演示种子的内容。\n' >"$seed/第二部分.txt"
      rm -f "$torrent"
      if mktorrent -p -a "$sample_tracker" -o "$torrent" "$seed" >/dev/null 2>&1; then
        curl -sf -b "$jar" -F "torrents=@$torrent;type=application/x-bittorrent" -F "savepath=$downloads" \
          "$qbt" >/dev/null || true
      fi
    fi
    rm -f "$jar"
  fi
  if [ -n "$aria2_port" ] && own_listener "$aria2_port" "$(<"$offline/aria2.pid")"; then
    token="token:$(<"$offline/aria2/secret")"
    curl -sf "$rpc" -H 'Content-Type: application/json' --data-binary @- >/dev/null <<JSON || true
{"jsonrpc":"2.0","id":"1","method":"aria2.addUri","params":["$token",["http://127.0.0.1:9/demo/ubuntu.iso"],{"pause":"true"}]}
JSON
    curl -sf "$rpc" -H 'Content-Type: application/json' --data-binary @- >/dev/null <<JSON || true
{"jsonrpc":"2.0","id":"2","method":"aria2.addUri","params":["$token",["http://127.0.0.1:9/demo/broken.zip"],{"max-tries":"1"}]}
JSON
  fi
}

# Starts the installed download programs and names their ports and secrets
# in offline_options, the device's options; nothing when neither is installed.
offline_options=()
start_offline() {
  downloads=$home/files/sata/download/complete
  aria2_port="" qbt_port="" offline_options=()
  stop_offline
  mkdir -p "$offline/qbt" "$downloads"
  local aria2=0 qbt=0
  command -v aria2c >/dev/null 2>&1 && aria2=1
  command -v qbittorrent-nox >/dev/null 2>&1 && qbt=1
  # The ports for both programs and qBittorrent's hash of its fresh password,
  # drawn by one interpreter.
  spare_ports=() qbt_hash=""
  if [ "$qbt" -eq 1 ]; then
    secret "$offline/qbt/password"
    draw_for_offline 4 "$offline/qbt/password" || qbt=0
  elif [ "$aria2" -eq 1 ]; then
    draw_for_offline 2 || true
  fi
  if [ "$aria2" -eq 1 ] && start_aria2; then
    offline_options+=("aria2-port=$aria2_port" "aria2-secret-file=$offline/aria2/secret")
  fi
  if [ "$qbt" -eq 1 ] && start_qbt; then
    offline_options+=("qbt-port=$qbt_port" "qbt-password-file=$offline/qbt/password")
  fi
  if [ ! -f "$offline/samples" ] && [ -n "$aria2_port$qbt_port" ]; then
    add_samples
    touch "$offline/samples"
  fi
}

# Whether the process still runs: a zombie waiting for its parent to reap it
# holds no port and no file any more.
alive() {
  local key="" state=""
  while read -r key state _; do
    [ "$key" != State: ] || break
  done 2>/dev/null <"/proc/$1/status" || return 1
  [ "$key" = State: ] && [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

# end_program WHAT PID: ends a program the script started, and waits until it
# is gone: a TERM, up to 10 s for it to end, then a KILL (which a program that
# ignores the TERM, or is stopped or stuck, cannot hold off) and up to 5 s for
# that. Says so when it had to kill, and when even that did not end it (then
# it fails, and the caller goes on: a stop still removes the program's files).
end_program() {
  local i
  kill -TERM "$2" 2>/dev/null || return 0
  for ((i = 0; i < 100; i++)); do
    alive "$2" || return 0
    nap 0.1
  done
  kill -KILL "$2" 2>/dev/null || return 0
  echo "demo device: $1 (pid $2) did not end within 10 s of a TERM; killed" >&2
  for ((i = 0; i < 50; i++)); do
    alive "$2" || return 0
    nap 0.1
  done
  echo "demo device: $1 (pid $2) still runs 5 s after the kill" >&2
  return 1
}

stop() {
  stop_offline
  local pid
  if ! pid=$(running_pid); then
    echo "demo device: not running"
    rm -f "$pidfile"
    return 0
  fi
  keeper_tell "stopping $pid" || true
  # Stopped means the port is free again: the process has ended.
  end_program demo-device "$pid" || true
  rm -f "$pidfile"
  echo "demo device: stopped"
}

# Tells the run's keeper, when a run goes on, what the device's start left
# running: the device's port to hold and the device to watch, and each
# download program to watch, with a copy of its listener to hold (which the
# system may refuse a user who may not trace the program: then the keeper's
# word names what it holds). When the device is not taken in, it is stopped
# again: nothing of it runs unwatched during a run.
tell_keeper_started() {
  local pid="" port="" lines=() takes=() take name program_pid program_port
  read -r pid <"$pidfile" || [ -n "$pid" ] || return 1
  read -r port <"$home/port" || [ -n "$port" ] || return 1
  lines=("hold $port $pid" "watch demo_device $pid")
  for name in aria2 qbt; do
    program_pid=$(offline_pid "$name") || continue
    program_port=""
    read -r program_port 2>/dev/null <"$offline/$name.port" || [ -n "$program_port" ] || continue
    takes+=("take $program_pid tcp $program_port")
    if [ "$name" = aria2 ]; then
      lines+=("watch aria2c_of_the_demo_device $program_pid")
    else
      lines+=("watch qbittorrent-nox_of_the_demo_device $program_pid")
    fi
  done
  for take in "${takes[@]+"${takes[@]}"}"; do
    keeper_tell "$take" || echo "demo device: that port is not held for the run" >&2
  done
  keeper_tell "${lines[@]}" && return 0
  stop
  return 1
}

# The sample files, made once for the user and copied into each new home:
# first/ (the folder of a first start) and media/ (media and documents for
# the player, the picture viewer and the document window, added where
# "videos" is missing; made with ffmpeg and iconv when they are there).
# Made beside and renamed into place, so a start beside another never takes
# a half-made one. The cache is used only while it is the user's alone (see
# cache_is_private); otherwise the samples are made for this start only, in
# the device's home, and the cache is left as it is.
samples=${DEMO_DEVICE_SAMPLES:-${XDG_CACHE_HOME:-$HOME/.cache}/marvek-demo-device/samples}
case $samples in
  */*) samples_parent=${samples%/*} ;;
  *) samples_parent=. ;;
esac
samples_parent=${samples_parent:-/}
# shared_entry FIND_ARGUMENTS...: the first entry find visits that another
# user may have put there or may change: not the user's, a link, or
# writable by the group or others. Fails when find cannot look everywhere.
shared_entry() {
  find "$@" \( ! -user "$EUID" -o -type l -o -perm /022 \) -print -quit 2>/dev/null
}
# Whether the folder holding the cache, and the cache with everything in it,
# are the user's alone: another user who may write there could swap a sample
# folder for a link to one of its own, whose files the device would serve.
cache_is_private() {
  local found
  found=$(shared_entry "$samples_parent" -maxdepth 0) && [ -z "$found" ] || return 1
  [ -e "$samples" ] || [ -L "$samples" ] || return 0
  found=$(shared_entry "$samples") && [ -z "$found" ]
}
# make_sample_files FOLDER: makes the samples in FOLDER (which must not exist).
make_sample_files() {
  local first=$1/first media=$1/media
  mkdir -p "$first/docs/notes" "$first/photos" "$first/music" "$first/public" \
    "$media/videos" "$media/music" "$media/photos" "$media/docs"
  printf 'Welcome to the demo device.\n\nThis folder stands in for the disks of a storage device.\n' \
    >"$first/docs/readme.txt"
  printf -- '- try an upload\n- try a download\n- rename this file\n' >"$first/docs/notes/todo.txt"
  printf 'name,size\nalpha,1\nbeta,2\n' >"$first/docs/table.csv"
  # A 1x1 PNG picture.
  base64 -d >"$first/photos/pixel.png" <<<'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
  printf 'Files here are in the public space.\n' >"$first/public/shared.txt"
  head -c 3145728 /dev/urandom >"$first/music/noise.bin"
  if command -v ffmpeg >/dev/null 2>&1; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=d=20:s=640x360:r=25" -f lavfi -i "sine=f=440:d=20" \
      -c:v mpeg4 -q:v 4 -c:a aac -movflags +faststart -shortest "$media/videos/演示视频.mp4" || true
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=523:d=30" -c:a aac "$media/music/提示音.m4a" || true
    ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=s=1600x900" -frames:v 1 "$media/photos/风景.jpg" || true
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=s=640x480" -frames:v 1 "$media/photos/测试图.png" || true
  fi
  printf '设备上的中文文本（GB18030 编码）。\n第二行：记事与说明。\n' | iconv -f UTF-8 -t GB18030 \
    >"$media/docs/中文说明.txt" 2>/dev/null || true
  printf '2024-01-01 10:00:00 service started\n2024-01-01 10:00:05 <ready>\n' >"$media/docs/server.log"
}
# Sets sample_source to a folder of whole samples: the cache, made there when
# missing, or, when the cache is not the user's alone, samples made for this
# start in the device's home (sample_made names them, to be removed).
sample_source="" sample_made=""
sample_files() {
  local made why="is not this user's alone (another owner, a link, or writable by the group or others)"
  sample_source="" sample_made=""
  if cache_is_private; then
    if [ ! -d "$samples/media" ]; then
      made=$samples.new.$$
      rm -rf "$made"
      make_sample_files "$made"
      # Another start may have put its own in place meanwhile: either is whole.
      if ! mv -T "$made" "$samples" 2>/dev/null; then rm -rf "$made"; fi
      [ -d "$samples/media" ] || why="could not be made"
    fi
    if [ -d "$samples/media" ] && cache_is_private; then
      sample_source=$samples
      return 0
    fi
  fi
  echo "demo device: the sample cache $samples $why; the samples are made for this start only" >&2
  sample_made=$home/temp/samples.$$
  rm -rf "$sample_made"
  make_sample_files "$sample_made"
  sample_source=$sample_made
}

# The sample folder of a first run, and the media where "videos" is missing.
make_samples() {
  local files=$home/files
  [ ! -d "$files" ] || [ ! -d "$files/videos" ] || return 0
  mkdir -p "$samples_parent" 2>/dev/null || true
  sample_files || return 0
  if [ ! -d "$files" ]; then
    cp -R "$sample_source/first" "$files"
    cp -R "$sample_source/media/." "$files/"
  else
    cp -R "$sample_source/media/." "$files/"
  fi
  if [ -n "$sample_made" ]; then rm -rf "$sample_made"; fi
}

# A random port from 20000 up to the first of the system's ephemeral ports.
fresh_port() {
  local low=32768
  if [ -r /proc/sys/net/ipv4/ip_local_port_range ]; then
    read -r low _ </proc/sys/net/ipv4/ip_local_port_range || low=32768
  fi
  [ "$low" -gt 20100 ] || low=32768
  echo $((20000 + (RANDOM * 32768 + RANDOM) % (low - 20000)))
}

# launch BIN PORT: starts the device in the background and waits until it
# listens; fails (and leaves nothing running) when it does not.
launch() {
  local bin=$1 port=$2 pid options=() option
  # The demo's group spaces come first, so DEMO_DEVICE_OPTIONS may turn them off.
  for option in groups=demo ${DEMO_DEVICE_OPTIONS:-}; do options+=(--option "$option"); done
  for option in "${offline_options[@]}"; do options+=(--option "$option"); done
  # The log is emptied here, before the device starts: the background start
  # may open it later than the wait below first reads it, which must never
  # find the password line of an earlier run.
  : >"$home/log"
  nohup "$bin" --root "$home/files" --temp "$home/temp" --password-file "$home/password" \
    --port "$port" "${options[@]}" >>"$home/log" 2>&1 {nap_fd}>&- &
  pid=$!
  started_pids+=("$pid demo-device")
  echo "$pid" >"$pidfile"
  # The device either prints its password once it listens or ends (a taken
  # port ends it at once): wait for whichever comes, while the start has time.
  until logged_password; do
    alive "$pid" && in_time || break
    nap 0.1
  done
  if ! logged_password; then
    echo "demo device: did not start on port $port" >&2
    cat "$home/log" >&2
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$pidfile"
    return 1
  fi
}
# Whether the device's log has its password line (read by the shell itself).
logged_password() {
  local line
  while IFS= read -r line; do
    [[ "$line" != password:* ]] || return 0
  done 2>/dev/null <"$home/log"
  return 1
}

# The address, user and password lines of the device's log into the address
# file (and address_lines), and the port it listens on into the port file.
address_lines=()
write_address() {
  local line
  address_lines=()
  while IFS= read -r line; do
    case $line in address:* | user:* | password:*) address_lines+=("$line") ;; esac
  done <"$home/log"
  printf '%s\n' "${address_lines[@]+"${address_lines[@]}"}" >"$home/address"
  : >"$home/port"
  for line in "${address_lines[@]+"${address_lines[@]}"}"; do
    if [[ "$line" =~ ^address:\ *127\.0\.0\.1:([0-9]*)$ ]]; then echo "${BASH_REMATCH[1]}" >"$home/port"; fi
  done
}

# Whether the running device PID was started with every option asked for now
# (the demo's groups and DEMO_DEVICE_OPTIONS): a device started without, say,
# the account's token would refuse the account's sign-in.
takes_options() {
  local args=() started=() option i found
  mapfile -d '' args 2>/dev/null <"/proc/$1/cmdline" || return 1
  for ((i = 0; i + 1 < ${#args[@]}; i++)); do
    [ "${args[i]}" != --option ] || started+=("${args[i + 1]}")
  done
  for option in groups=demo ${DEMO_DEVICE_OPTIONS:-}; do
    found=0
    for i in "${started[@]+"${started[@]}"}"; do [ "$i" != "$option" ] || found=1; done
    [ "$found" -eq 1 ] || return 1
  done
}

start() {
  local pid
  # A start during a run (scripts/run.sh) that names no options takes the
  # run's (run-options, written by the run): a device stopped and started
  # again by hand comes back as the run started it (an account run's token).
  if [ -z "${DEMO_DEVICE_OPTIONS+set}" ] && [ -s "$home/run-options" ] && keeper_say; then
    DEMO_DEVICE_OPTIONS=$(<"$home/run-options")
  fi
  if pid=$(running_pid); then
    if takes_options "$pid"; then
      tell_keeper_started || return 1
      echo "demo device: already running (pid $pid)"
      cat "$home/address" 2>/dev/null || true
      return 0
    fi
    echo "demo device: running without the options asked for; starting it again with them"
    stop
  fi
  # The password is in the password, address and log files: only the user may read them.
  umask 077
  mkdir -p "$home/temp"
  chmod 700 "$home"
  make_samples
  if [ ! -s "$home/password" ]; then
    local random
    random_text random 12
    printf '%s' "$random" >"$home/password"
  fi

  start_offline
  local bin=${DEMO_DEVICE_BIN:-}
  if [ -z "$bin" ]; then
    # Build only the demo device; an existing build folder keeps its generator.
    if [ ! -f build/CMakeCache.txt ]; then
      cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build build --target demo-device -j "$(nproc)" >/dev/null
    bin=build/tools/demo-device/demo-device
  fi

  if [ -n "${DEMO_DEVICE_PORT:-}" ]; then
    launch "$bin" "$DEMO_DEVICE_PORT" || return 1
  else
    local port="" started=0
    if [ -s "$home/port" ]; then read -r port <"$home/port" || true; fi
    if [[ "$port" =~ ^[0-9]+$ ]] && launch "$bin" "$port"; then
      started=1
    elif [ -n "$port" ]; then
      # The stored port is taken by something else: a new one, kept from now on.
      echo "demo device: port $port is taken, choosing another" >&2
    fi
    # A port below the system's ephemeral range, which outgoing connections
    # never take while the device is stopped.
    for ((i = 0; i < 20; i++)); do
      [ "$started" -eq 1 ] && break
      port=$(fresh_port)
      if launch "$bin" "$port"; then started=1; fi
    done
    # Every port drawn was taken (other users' listeners, say): the kernel
    # chooses a free one, kept from then on as any other.
    if [ "$started" -eq 0 ]; then
      echo "demo device: the ports drawn are taken; letting the system choose one" >&2
      launch "$bin" 0 || return 1
    fi
  fi
  write_address
  tell_keeper_started || return 1
  echo "demo device: running (pid $(<"$pidfile")), serving $home/files"
  echo "sign in in local mode with:"
  printf '  %s\n' "${address_lines[@]}"
}

# What this start launched ("PID PROGRAM"): the download programs and the
# device, each recorded before its pid file is written.
started_pids=()
# A start ended by a signal (Ctrl-C, a closed terminal, a kill of the script)
# ends what it launched that still runs, as a failed start does, before the
# script goes (then of the signal itself): nothing of it is left running
# unnamed, such as a device whose port the start had not written yet, which a
# stop could not find. A program it found running it leaves alone. Told to
# the run's keeper first, as a stop is.
start_interrupted() {  # signal
  local entry pid name
  trap '' INT TERM HUP
  for entry in "${started_pids[@]+"${started_pids[@]}"}"; do
    pid=${entry%% *}
    own_pid "$pid" && alive "$pid" || continue
    keeper_tell "stopping $pid" || true
    end_program "${entry#* }" "$pid" || true
    if names_pid "$pidfile" "$pid"; then rm -f "$pidfile"; fi
    for name in aria2 qbt; do
      if names_pid "$offline/$name.pid" "$pid"; then rm -f "$offline/$name.pid" "$offline/$name.port"; fi
    done
  done
  trap - "$1"
  kill -s "$1" "$$"
}
# names_pid FILE PID: whether the pid file names PID.
names_pid() {
  local named=""
  read -r named 2>/dev/null <"$1" || [ -n "$named" ] || return 1
  [ "$named" = "$2" ]
}

# Sourced (by a test of its parts), it defines the functions and stops here.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
case "${1:-start}" in
  start)
    for signal in INT TERM HUP; do
      # shellcheck disable=SC2064 # the signal's name, fixed now
      trap "start_interrupted $signal" "$signal"
    done
    start || {
      stop_offline
      exit 1
    }
    ;;
  stop) stop ;;
  *)
    echo "usage: scripts/demo-device.sh [start|stop]" >&2
    exit 2
    ;;
esac

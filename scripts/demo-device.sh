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
# DEMO_DEVICE_PORT picks the port (default: the stored one, else a free one).
# DEMO_DEVICE_BIN names a demo-device program to run instead of building one.
# DEMO_DEVICE_OPTIONS passes switches of the device's operation families,
# blank-separated KEY=VALUE pairs (for example "model=P7", or "model=P7
# raid_mode=raid5 bay5=hot" for a P7 whose fifth bay is a hot spare).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

home=${DEMO_DEVICE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/marvek-demo-device}
pidfile=$home/pid
. scripts/own.sh

# pid_of FILE PROGRAM PATTERN: the pid the file names, if that process is
# this user's, runs PROGRAM (its file's name) and has the pattern on its
# command line (pids are reused; another user's process may carry the words).
pid_of() {
  local pid cmdline
  [ -f "$1" ] || return 1
  pid=$(cat "$1")
  own_process "$pid" "$2" || return 1
  # The error goes before the redirection that may fail (a pid gone since).
  cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || return 1
  grep -qe "$3" <<<"$cmdline" || return 1
  echo "$pid"
}

# The pid of the running demo device, if the pid file names one that holds
# the listener on the kept port.
running_pid() {
  local pid port
  pid=$(pid_of "$pidfile" demo-device "demo-device.*--root $home/files") || return 1
  port=$(cat "$home/port" 2>/dev/null) || return 1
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

# The pid of a running download program (aria2 or qbt) this script started:
# its command line names this device's folder.
offline_pid() {
  local program=aria2c
  [ "$1" = aria2 ] || program=qbittorrent-nox
  pid_of "$offline/$1.pid" "$program" "$offline/"
}

stop_offline() {
  local name pid
  for name in aria2 qbt; do
    if pid=$(offline_pid "$name"); then
      keeper_tell "stopping $pid" || true
      # Both save their tasks on the way out.
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
      done
    fi
    rm -f "$offline/$name.pid" "$offline/$name.port"
  done
}

# A TCP port on 127.0.0.1 that was free a moment ago (another user may take
# it before the program binds it: run_offline checks who did).
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null
}

# Whether anything listens on 127.0.0.1:PORT (or on every address).
listened_on() {
  local hex
  hex=$(printf '%04X' "$1")
  awk -v port="$hex" '$4 == "0A" && ($2 == "0100007F:" port || $2 == "00000000:" port) { found = 1 }
    END { exit !found }' /proc/net/tcp 2>/dev/null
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
  nohup "$@" >"$offline/$name/log" 2>&1 &
  pid=$!
  echo "$pid" >"$offline/$name.pid"
  for _ in $(seq 150); do
    if own_listener "$port" "$pid"; then
      taken=1
      break
    fi
    alive "$pid" || break
    if listened_on "$port" && ! own_listener "$port" "$pid"; then break; fi
    sleep 0.2
  done
  if [ "$taken" -eq 1 ] && answers "$ready"; then
    echo "$port" >"$offline/$name.port"
    return 0
  fi
  echo "demo device: $1 did not start on port $port, or another program listens there (see $offline/$name/)" >&2
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    alive "$pid" || break
    sleep 0.1
  done
  rm -f "$offline/$name.pid" "$offline/$name.port"
  return 1
}

# answers URL: whether the URL answers within about 30 s (any HTTP status:
# both programs refuse a call without their secret).
answers() {
  local status
  for _ in $(seq 150); do
    status=$(curl -s -o /dev/null --max-time 2 -w '%{http_code}' "$1" 2>/dev/null) || true
    [ -n "$status" ] && [ "$status" != 000 ] && return 0
    sleep 0.2
  done
  return 1
}

# secret FILE: makes FILE hold a random secret of 20 letters and digits, drawn
# afresh at every start (the umask of start keeps it to the user): whatever a
# listener once saw of an earlier one is good for nothing.
secret() {
  local random
  random=$(head -c 30 /dev/urandom | base64 | tr -d '/+=\n')
  printf '%s' "${random:0:20}" >"$1.new" && mv -f "$1.new" "$1"
}

# Each program gets a few tries: a port drawn may be taken before it binds it.
start_aria2() {
  local port bt_port session=() dir=$offline/aria2
  mkdir -p "$dir"
  # The RPC secret goes in a settings file, out of the process list.
  secret "$dir/secret"
  printf 'rpc-secret=%s\n' "$(cat "$dir/secret")" >"$dir/aria2.conf"
  for _ in 1 2 3 4 5; do
    port=$(free_port) && bt_port=$(free_port) || return 1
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

# qBittorrent's form of a password: PBKDF2-SHA512 of the file's text with a
# fresh salt, "@ByteArray(SALT:KEY)" in base64.
qbt_password_hash() {
  python3 - "$1" <<'PY'
import base64, hashlib, os, sys
password = open(sys.argv[1], 'rb').read().strip()
salt = os.urandom(16)
key = hashlib.pbkdf2_hmac('sha512', password, salt, 100000, 64)
print('@ByteArray(%s:%s)' % (base64.b64encode(salt).decode(), base64.b64encode(key).decode()))
PY
}

start_qbt() {
  local port bt_port hash dir=$offline/qbt
  mkdir -p "$dir/qBittorrent/config"
  secret "$dir/password"
  hash=$(qbt_password_hash "$dir/password") || return 1
  for _ in 1 2 3 4 5; do
    port=$(free_port) && bt_port=$(free_port) || return 1
    if start_qbt_on "$port" "$bt_port" "$hash"; then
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
  if [ -n "$qbt_port" ] && own_listener "$qbt_port" "$(cat "$offline/qbt.pid" 2>/dev/null)"; then
    # Signed in with the password (sent from a file, out of the process list).
    printf 'username=admin&password=%s' "$(cat "$offline/qbt/password")" |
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
  if [ -n "$aria2_port" ] && own_listener "$aria2_port" "$(cat "$offline/aria2.pid" 2>/dev/null)"; then
    token="token:$(cat "$offline/aria2/secret")"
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
  mkdir -p "$offline" "$downloads"
  if command -v aria2c >/dev/null 2>&1 && start_aria2; then
    offline_options+=("aria2-port=$aria2_port" "aria2-secret-file=$offline/aria2/secret")
  fi
  if command -v qbittorrent-nox >/dev/null 2>&1 && start_qbt; then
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
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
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
  kill -TERM "$pid" 2>/dev/null || true
  # Stopped means the port is free again: wait for the process to end, and
  # end it for good when a stop on a busy machine takes too long.
  local polls=0
  while alive "$pid"; do
    polls=$((polls + 1))
    [ "$polls" -ne 100 ] || kill -KILL "$pid" 2>/dev/null || true
    sleep 0.1
  done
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
  local pid port lines=() takes=() take name program_pid program_port
  pid=$(cat "$pidfile") && port=$(cat "$home/port") || return 1
  lines=("hold $port $pid" "watch demo_device $pid")
  for name in aria2 qbt; do
    program_pid=$(offline_pid "$name") || continue
    program_port=$(cat "$offline/$name.port" 2>/dev/null) || continue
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

# The sample folder of a first run.
make_samples() {
  local files=$home/files
  mkdir -p "$files/docs/notes" "$files/photos" "$files/music" "$files/public"
  printf 'Welcome to the demo device.\n\nThis folder stands in for the disks of a storage device.\n' \
    >"$files/docs/readme.txt"
  printf -- '- try an upload\n- try a download\n- rename this file\n' >"$files/docs/notes/todo.txt"
  printf 'name,size\nalpha,1\nbeta,2\n' >"$files/docs/table.csv"
  # A 1x1 PNG picture.
  base64 -d >"$files/photos/pixel.png" <<<'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=='
  printf 'Files here are in the public space.\n' >"$files/public/shared.txt"
  head -c 3145728 /dev/urandom >"$files/music/noise.bin"
}

# Media and documents for the player, the picture viewer and the document
# window: made once (when "videos" is missing), with ffmpeg and iconv when
# they are there.
make_media_samples() {
  local files=$home/files
  mkdir -p "$files/videos" "$files/music" "$files/photos" "$files/docs"
  if command -v ffmpeg >/dev/null 2>&1; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=d=20:s=640x360:r=25" -f lavfi -i "sine=f=440:d=20" \
      -c:v mpeg4 -q:v 4 -c:a aac -movflags +faststart -shortest "$files/videos/演示视频.mp4" || true
    ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=523:d=30" -c:a aac "$files/music/提示音.m4a" || true
    ffmpeg -nostdin -v error -y -f lavfi -i "mandelbrot=s=1600x900" -frames:v 1 "$files/photos/风景.jpg" || true
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=s=640x480" -frames:v 1 "$files/photos/测试图.png" || true
  fi
  printf '设备上的中文文本（GB18030 编码）。\n第二行：记事与说明。\n' | iconv -f UTF-8 -t GB18030 \
    >"$files/docs/中文说明.txt" 2>/dev/null || true
  printf '2024-01-01 10:00:00 service started\n2024-01-01 10:00:05 <ready>\n' >"$files/docs/server.log"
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
    --port "$port" "${options[@]}" >>"$home/log" 2>&1 &
  pid=$!
  echo "$pid" >"$pidfile"
  # The device either prints its password once it listens or ends (a taken
  # port ends it at once): wait for whichever comes, however busy the machine.
  until grep -q '^password:' "$home/log"; do
    alive "$pid" || break
    sleep 0.1
  done
  if ! grep -q '^password:' "$home/log"; then
    echo "demo device: did not start on port $port" >&2
    cat "$home/log" >&2
    kill -TERM "$pid" 2>/dev/null || true
    rm -f "$pidfile"
    return 1
  fi
}

# Whether the running device PID was started with every option asked for now
# (the demo's groups and DEMO_DEVICE_OPTIONS): a device started without, say,
# the account's token would refuse the account's sign-in.
takes_options() {
  local started option
  started=$(tr '\0' '\n' 2>/dev/null <"/proc/$1/cmdline" | sed -n '/^--option$/{n;p;}') || return 1
  for option in groups=demo ${DEMO_DEVICE_OPTIONS:-}; do
    grep -qxF -- "$option" <<<"$started" || return 1
  done
}

start() {
  local pid
  # A start during a run (scripts/run.sh) that names no options takes the
  # run's (run-options, written by the run): a device stopped and started
  # again by hand comes back as the run started it (an account run's token).
  if [ -z "${DEMO_DEVICE_OPTIONS+set}" ] && [ -s "$home/run-options" ] && keeper_say; then
    DEMO_DEVICE_OPTIONS=$(cat "$home/run-options")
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
  [ -d "$home/files" ] || make_samples
  [ -d "$home/files/videos" ] || make_media_samples
  if [ ! -s "$home/password" ]; then
    (umask 077 && random=$(head -c 12 /dev/urandom | base64 | tr -d '/+=\n') && printf '%s' "${random:0:12}" >"$home/password")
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
    if [ -s "$home/port" ]; then port=$(cat "$home/port"); fi
    if [[ "$port" =~ ^[0-9]+$ ]] && launch "$bin" "$port"; then
      started=1
    elif [ -n "$port" ]; then
      # The stored port is taken by something else: a new one, kept from now on.
      echo "demo device: port $port is taken, choosing another" >&2
    fi
    # A port below the system's ephemeral range, which outgoing connections
    # never take while the device is stopped.
    for _ in $(seq 20); do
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
  grep -E '^(address|user|password):' "$home/log" >"$home/address"
  sed -n 's/^address: *127\.0\.0\.1:\([0-9]*\)$/\1/p' "$home/address" >"$home/port"
  tell_keeper_started || return 1
  echo "demo device: running (pid $(cat "$pidfile")), serving $home/files"
  echo "sign in in local mode with:"
  sed 's/^/  /' "$home/address"
}

# Sourced (by a test of its parts), it defines the functions and stops here.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
case "${1:-start}" in
  start) start || {
    stop_offline
    exit 1
  } ;;
  stop) stop ;;
  *)
    echo "usage: scripts/demo-device.sh [start|stop]" >&2
    exit 2
    ;;
esac

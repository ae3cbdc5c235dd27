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
#   temp/      partial uploads
#   password   the sign-in password, made up on first run (mode 0600)
#   port       the port, chosen on first run (below the ephemeral range) and
#              kept, so the address the client remembers still works at the
#              next start
#   pid, log, address
# DEMO_DEVICE_PORT picks the port (default: the stored one, else a free one).
# DEMO_DEVICE_BIN names a demo-device program to run instead of building one.
# DEMO_DEVICE_OPTIONS passes switches of the device's operation families,
# blank-separated KEY=VALUE pairs (for example "model=P7").
set -euo pipefail
cd "$(dirname "$0")/.."

home=${DEMO_DEVICE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/marvek-demo-device}
pidfile=$home/pid

# The pid of the running demo device, if the pid file names one.
running_pid() {
  local pid
  [ -f "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  [[ "$pid" =~ ^[0-9]+$ ]] || return 1
  # Only a process that is this demo device counts: pids are reused.
  tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "demo-device.*--root $home/files" || return 1
  echo "$pid"
}

# Whether the process still runs: a zombie waiting for its parent to reap it
# holds no port and no file any more.
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ]
}

stop() {
  local pid
  if ! pid=$(running_pid); then
    echo "demo device: not running"
    rm -f "$pidfile"
    return 0
  fi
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

start() {
  local pid
  if pid=$(running_pid); then
    echo "demo device: already running (pid $pid)"
    cat "$home/address" 2>/dev/null || true
    return 0
  fi
  # The password is in the password, address and log files: only the user may read them.
  umask 077
  mkdir -p "$home/temp"
  chmod 700 "$home"
  [ -d "$home/files" ] || make_samples
  [ -d "$home/files/videos" ] || make_media_samples
  if [ ! -s "$home/password" ]; then
    (umask 077 && head -c 12 /dev/urandom | base64 | tr -d '/+=' | head -c 12 >"$home/password")
  fi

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
    [ "$started" -eq 1 ] || return 1
  fi
  grep -E '^(address|user|password):' "$home/log" >"$home/address"
  sed -n 's/^address: *127\.0\.0\.1:\([0-9]*\)$/\1/p' "$home/address" >"$home/port"
  echo "demo device: running (pid $(cat "$pidfile")), serving $home/files"
  echo "sign in in local mode with:"
  sed 's/^/  /' "$home/address"
}

case "${1:-start}" in
  start) start ;;
  stop) stop ;;
  *)
    echo "usage: scripts/demo-device.sh [start|stop]" >&2
    exit 2
    ;;
esac

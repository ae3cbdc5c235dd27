#!/usr/bin/env bash
# Installs what the client needs, builds it, and starts it.
#
# When scripts/demo-device.sh is there, a local demo device is started first
# (it prints its address and password for signing in) and stopped again when
# the client quits. The client runs on a D-Bus session of its own whose
# keyring is unlocked for the run, so keeping the sign-in asks nothing and
# the desktop's keyring is left alone (the keyring and its password live in
# ~/.local/share/marvek-client-run, readable by the user only). Without a
# display (no DISPLAY or WAYLAND_DISPLAY) it runs on a virtual X server
# through xvfb-run.
#
# Arguments are passed to the client (for example a marvektuvelink: URL).
# While a client started by this script runs, a second start hands the
# arguments to it (the client's own single-instance hand-over), which brings
# its window back; the second start leaves the first one's demo device and
# pid file alone. Ctrl-C, a TERM or a HUP (the terminal closed) quits the
# client in an orderly way, and the demo device and account server with it.
# However the script ends, kill -9 included, what it started ends with it: a
# guard process it starts first holds the read end of a pipe only the script
# writes to, and when the pipe closes without the script's word that it
# stopped everything itself, the guard stops the client (whose virtual X
# server and session bus go with it), the servers and the demo device. The
# keyring daemon, and whatever else names its runtime folder, is ended once
# the client is gone, however the run ends: it would end with the session
# bus, but one that had not reached the bus when the bus went (a run that
# ends soon after its start) would run on. The session bus's own messages
# (dbus-daemon's "Failed to set fd limit" as root where the limit may not be
# raised, for one) go to its log beside the keyring, not into the run's
# output.
#
# A server of the run (the demo device, its aria2c and qbittorrent-nox, the
# account server, the rendezvous server, the device's tunnel service) that
# ends unasked ends the run: the keeper (scripts/run-keeper.py) watches them,
# says which ended and tells the script, which quits the client and stops
# the rest, and the run exits with status 1. The keeper holds their ports
# for the whole run, so no other user can listen or receive there once a
# server is gone, and the client's and the device's calls to it are refused:
# the demo device's and the account server's with a socket of this user's
# that does not listen, the download programs' listeners and the rendezvous
# server's and the tunnel service's UDP sockets by a copy of the server's
# own socket, which outlives it. A stop asked for by scripts/demo-device.sh
# stop is no crash: the script tells the keeper first, the run goes on with
# the device's port held, and the device's next start (which tells the
# keeper what it started) brings it back on that port. A pid file or a port
# counts only when the kernel lists the process (its owner, its program
# file) and the port's listener as this user's own (scripts/own.sh).
#
# The client's single-instance socket and the pid file live in the session's
# runtime folder ($XDG_RUNTIME_DIR). Without one (a root shell on a fresh
# machine) the run uses ${TMPDIR:-/tmp}/marvek-runtime-UID, made private (mode
# 0700) when missing; one there already is used only when it is a directory
# (not a link) of this user with mode 0700, and the run is refused otherwise,
# as another user may have made it.
#
# MARVEK_CLIENT names a client program to run instead of installing and
# building one (DEMO_DEVICE_BIN does the same for the demo device).
#
# DEMO_ACCOUNT_SERVER=1 also starts a fake account server on 127.0.0.1 beside
# the demo device (tools/account-server) and starts the client with its
# address for that process only (MARVEK_ACCOUNT_SERVER, never stored: no way
# the run ends, kill -9 included, leaves a setting naming it) and at the
# sign-in window's QR code (MARVEK_NO_AUTOMATIC_SIGN_IN=1, so a stored
# local-mode session does not sign in by itself): the QR code then confirms
# itself after a few seconds and signs in with an account bound to the demo
# device, so the screens that need an account (sharing by link, the shared
# space's users, inviting users) can be tried. The account lists the demo
# device as a current device reached through the tunnel, as the maker's
# devices are: a test rendezvous server on 127.0.0.1 and a tunnel service
# for the device beside it (the engine's test programs pg_rendezvous_server
# and pg_tunnel_runner, no LAN scan, nothing but loopback), with the
# client's engine pointed at them for that process only
# (MARVEK_TUNNEL_CONFIG, MARVEK_TUNNEL_DEVICE_PORT), so 切换设备 reaches the
# demo device too. Each run draws new secrets: the account's token, and one
# password each for the device's and the client's login to the rendezvous
# server, which takes no other login (the engine's own account form,
# "(AccountPass){(User){...}(Pass){...}}", in files the server reads and in
# the engines' configurations), so no other user of the machine can log in
# under either name. A demo device already running without the account's
# token is started again with it. The servers stop with the client.
# ACCOUNT_SERVER_BIN, RENDEZVOUS_SERVER_BIN and TUNNEL_RUNNER_BIN name
# programs to run instead of building them; the token, the logs, the secrets
# and the tunnel services' homes (all readable by the user only) live in
# $ACCOUNT_SERVER_HOME (default ~/.local/share/marvek-account-server).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/own.sh

account=0
case "${DEMO_ACCOUNT_SERVER:-0}" in 1 | on | yes | true) account=1 ;; esac
account_bin=${ACCOUNT_SERVER_BIN:-}
rendezvous_bin=${RENDEZVOUS_SERVER_BIN:-}
runner_bin=${TUNNEL_RUNNER_BIN:-}

client=${MARVEK_CLIENT:-}
if [ -z "$client" ]; then
  bash scripts/deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target marvek-client
  client=build/src/marvek-client
fi
if [ "$account" -eq 1 ] && { [ -z "$account_bin" ] || [ -z "$rendezvous_bin" ] || [ -z "$runner_bin" ]; }; then
  [ -f build/CMakeCache.txt ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j "$(nproc)" --target account-server pg_rendezvous_server pg_tunnel_runner >/dev/null
  account_bin=${account_bin:-build/tools/account-server/account-server}
  rendezvous_bin=${rendezvous_bin:-build/tests/pg_rendezvous_server}
  runner_bin=${runner_bin:-build/tests/pg_tunnel_runner}
fi

# Whether the folder is a directory of this user's alone: not a link, owned
# by the user, mode 0700 (stat without -L reads the entry itself).
private_folder() {
  [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c '%u %a' -- "$1")" = "$(id -u) 700" ]
}
# The client keeps its single-instance socket in the session's runtime
# folder; a root shell on a fresh machine often has none. The shared temporary
# folder is everybody's: the one there is made private here, or checked.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  runtime="${TMPDIR:-/tmp}/marvek-runtime-$(id -u)"
  mkdir -m 700 -- "$runtime" 2>/dev/null || true
  if ! private_folder "$runtime"; then
    echo "run.sh: $runtime is not a folder of this user's alone (a link, another owner, or a mode" \
      "other than 0700); not started. Remove it, or set XDG_RUNTIME_DIR." >&2
    exit 1
  fi
  export XDG_RUNTIME_DIR=$runtime
fi

# The wrapper records the client's pid here, so a TERM reaches the client
# itself and not xvfb-run or its X server.
pidfile="$XDG_RUNTIME_DIR/marvek-client.run.pid"
# The run's keyring (its files and password) and the keyring daemon's runtime
# folder, one of this run's own inside the run's (whose processes alone
# name it, so ending them ends nothing of another run's).
keyring_home=${XDG_DATA_HOME:-$HOME/.local/share}/marvek-client-run
keyring_runtime=$XDG_RUNTIME_DIR/marvek-client-keyring
headless=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then headless=1; fi

# The pid of the client a first run of this script started, if it still
# runs: a process of this user's running the client program.
running_client() {
  local pid
  [ -s "$pidfile" ] || return 1
  pid=$(cat "$pidfile")
  own_process "$pid" "$client" || return 1
  echo "$pid"
}

if running_client >/dev/null; then
  # A second start: the client hands the arguments to the running one and
  # exits. It needs no display of its own for that.
  echo "run.sh: the client already runs; handing it the arguments" >&2
  if [ "$headless" -eq 1 ]; then export QT_QPA_PLATFORM=offscreen; fi
  exec "$client" "$@"
fi

demo=scripts/demo-device.sh
demo_home=${DEMO_DEVICE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/marvek-demo-device}
account_home=${ACCOUNT_SERVER_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/marvek-account-server}

# Ends the processes the lines name ("PID PROGRAM", each a process of this
# user's running that program, as pids are reused; "PID" alone, any process
# of this user's): a TERM, and a KILL for what still runs after about five
# seconds.
end_processes() {
  local entry pid program left=()
  for entry in "$@"; do
    pid=${entry%% *} program=${entry#"$pid"}
    if [ -n "$program" ]; then
      own_process "$pid" "${program# }" || continue
    else
      own_pid "$pid" || continue
    fi
    kill -TERM "$pid" 2>/dev/null && left+=("$pid")
  done
  for _ in $(seq 50); do
    [ "${#left[@]}" -gt 0 ] || return 0
    local still=()
    for pid in "${left[@]}"; do
      if kill -0 "$pid" 2>/dev/null; then still+=("$pid"); fi
    done
    left=("${still[@]+"${still[@]}"}")
    sleep 0.1
  done
  for pid in "${left[@]+"${left[@]}"}"; do kill -KILL "$pid" 2>/dev/null || true; done
}
# Ends the processes of this user whose environment names the keyring's
# runtime folder: the keyring daemon and whatever it started. One grep reads
# every process's environment (a program started per process would take
# minutes on a busy machine with thousands of them).
end_keyring() {
  local found file pid marked=()
  found=$(printf '%s\0' /proc/[0-9]*/environ |
    xargs -0 grep -lzxsF -- "XDG_RUNTIME_DIR=$keyring_runtime" 2>/dev/null) || true
  for file in $found; do
    pid=${file#/proc/} pid=${pid%/environ}
    marked+=("$pid")
  done
  end_processes "${marked[@]+"${marked[@]}"}"
}
# The guard: reads what the script started ("pid PID PROGRAM", "demo" once
# the demo device was started, "done" once the script stopped everything
# itself) from a pipe only the script writes to. The pipe closes when the
# script ends, whichever way; without "done" the guard ends the client, the
# servers and the demo device. It outlives a Ctrl-C or a HUP to the
# terminal's process group, which the script itself answers.
guard() {
  set +e
  trap '' INT HUP TERM QUIT PIPE
  local line started=() demo_started=0 done=0 client_pid
  while IFS= read -r line; do
    case $line in
      "pid "*) started+=("${line#pid }") ;;
      demo) demo_started=1 ;;
      done) done=1 ;;
    esac
  done
  [ "$done" -eq 0 ] || exit 0
  # The client with the servers: its virtual X server and session bus end
  # with it, the keyring daemon after it.
  if client_pid=$(running_client); then started+=("$client_pid $client"); fi
  end_processes "${started[@]+"${started[@]}"}"
  end_keyring
  if [ "$demo_started" -eq 1 ]; then bash "$demo" stop >/dev/null 2>&1; fi
  rm -f "$pidfile"
  exit 0
}
# The guard is no child of the script (the process substitution starts it in
# the background and ends), so that a wait of the script never waits on it.
# The script's children never hold the pipe: each long-lived one is started
# with it closed ({guard_fd}>&-), so that it closes when the script ends.
exec {guard_fd}> >(guard 0<&0 &)
watched() {  # pid program
  echo "pid $1 $2" >&"$guard_fd"
}

# Ctrl-C, a TERM or a HUP (the terminal closed) to this script quits the
# client in an orderly way; the EXIT trap then stops the demo device and the
# account server.
quit_client() {
  local client_pid
  if client_pid=$(running_client); then kill -TERM "$client_pid" 2>/dev/null || true; fi
}
# The keeper (scripts/run-keeper.py) holds the ports of the run's servers for
# the run, so that no other user can take one should its server die, and
# watches the servers: when one ends it says which and tells the script
# (USR1), which quits the client and ends the run, saying how it ended. Its
# input is a pipe only the script holds: it ends with the script, however
# the script ends, once the client is gone too.
server_down=0
launched=""
# Quits the client once it runs (a client just launched has not written its
# pid yet): at most about 30 s, while its launch runs.
quit_launched_client() {
  [ -n "$launched" ] || return 0
  for _ in $(seq 300); do
    if running_client >/dev/null; then
      quit_client
      return 0
    fi
    kill -0 "$launched" 2>/dev/null || return 0
    sleep 0.1
  done
}
server_ended() {
  server_down=1
  quit_launched_client
}
trap server_ended USR1
coproc KEEPER { exec python3 scripts/run-keeper.py {guard_fd}>&-; }
keeper_pid=$KEEPER_PID
keep() {  # command words
  local answer="" input=${KEEPER[1]:-} output=${KEEPER[0]:-} sent=0
  # A keeper gone (bash then drops its descriptors) fails the command
  # rather than the script: a write to it is no SIGPIPE here.
  if [ -n "$input" ] && [ -n "$output" ]; then
    trap '' PIPE
    { echo "$*" >&"$input"; } 2>/dev/null && sent=1
    trap - PIPE
  fi
  # The first word waits for the keeper's own start (a python3 start, slow on
  # a busy machine: over 30 s was seen with five busy processes a core), so
  # the wait is the start's budget, not a round trip's.
  [ "$sent" -eq 1 ] && read -r -t 180 answer <&"$output" && [ "$answer" = ok ] && return 0
  echo "run.sh: the run's keeper could not $*: ${answer:-no answer}" >&2
  return 1
}
# Ends the keeper's watch and lets the ports go, once the servers are stopped.
stop_keeper() {
  local input
  [ -n "$keeper_pid" ] || return 0
  input=${KEEPER[1]:-}
  if [ -n "$input" ]; then exec {input}>&-; fi
  for _ in $(seq 100); do
    kill -0 "$keeper_pid" 2>/dev/null || break
    sleep 0.1
  done
  keeper_pid=""
}
# Holds a server's port for the run once the kernel lists its listener as the
# server's own (this user's), or its UDP sockets, and watches the server.
keep_server() {  # name pid port-or-"" [udp]
  if [ -n "$3" ] && ! own_listener "$3" "$2"; then
    echo "run.sh: 127.0.0.1:$3 is not the $1's own port (its listener is not its, or not this user's); not started" >&2
    return 1
  fi
  if [ -n "$3" ]; then keep hold "$3" "$2" || return 1; fi
  # A copy of the server's own UDP sockets, which the system may refuse a
  # user who may not trace the server: the keeper's word then names what it
  # holds.
  if [ "${4:-}" = udp ] && ! keep take "$2" udp; then
    echo "run.sh: the $1's UDP port is not held for the run" >&2
  fi
  keep watch "${1// /_}" "$2"
}

account_pid=""
account_address=""
demo_started=0
# Ends a process the script started and waits until it is gone (a KILL after
# about ten seconds). It polls rather than waits: a wait for a child whose
# end the shell already took would block for as long as any other child
# lives, and the guard lives until the script ends.
stop_child() {  # pid
  local state
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 100); do
    state=$(sed -n 's/^State:[[:space:]]*\([A-Z]\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 0
    [ -n "$state" ] && [ "$state" != Z ] && [ "$state" != X ] || return 0
    sleep 0.1
  done
  kill -KILL "$1" 2>/dev/null || true
}
# A server started in the background leaves the shell's job table: its end,
# a kill included, adds no job line ("... Killed ...") to the run's output
# (the keeper says which server ended). stop_child polls rather than waits,
# so nothing waits on it.
quiet_job() {  # pid
  disown "$1" 2>/dev/null || true
}
stop_demo() {
  bash "$demo" stop || true
}
stop_account() {
  [ -n "$account_pid" ] || return 0
  stop_child "$account_pid"
  account_pid=""
  echo "account server: stopped"
}
# The account server beside the demo device: its token (drawn for each run,
# readable by the user only) is the one account the demo device takes.
start_account() {
  local port
  port=$(cat "$demo_home/port" 2>/dev/null || true)
  if ! [[ "$port" =~ ^[0-9]+$ ]]; then
    echo "account server: no demo device to bind, not started" >&2
    return 0
  fi
  (umask 077 && : >"$account_home/log")
  chmod 600 "$account_home/log"
  local peer=()
  if [ -n "$tunnel_peer" ]; then peer=(--peer "$tunnel_peer"); fi
  "$account_bin" --device "127.0.0.1:$port" --token-file "$account_home/token" "${peer[@]}" \
    >>"$account_home/log" 2>&1 3>&- {guard_fd}>&- &
  account_pid=$!
  quiet_job "$account_pid"
  watched "$account_pid" "$account_bin"
  until grep -q '^account server listening on' "$account_home/log"; do
    if ! kill -0 "$account_pid" 2>/dev/null; then
      echo "account server: did not start" >&2
      cat "$account_home/log" >&2
      account_pid=""
      return 1
    fi
    sleep 0.1
  done
  sed -n '/^account server listening on/,$p' "$account_home/log"
  # The first such line (read whole: a head that quits early would fail the
  # pipeline under pipefail).
  account_address=$(sed -n 's/^account server listening on \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' \
    "$account_home/log")
  account_address=${account_address%%$'\n'*}
  keep_server "account server" "$account_pid" "${account_address##*:}"
}
# The tunnel beside the demo device: a rendezvous server and the device's
# tunnel service, both on 127.0.0.1 with no LAN scan; both engines, the
# device's and the client's, bind their sockets to loopback ("bind#" own
# address: 127.0.0.1, and ::1 for the IPv6 socket). The server's logins
# carry no session value, as the client adds and removes its links with none.
# The server takes two logins only, the device's and the client's, each with
# a password drawn for this run. The service reads its commands from a pipe
# this script holds open (fd 3): it ends when the script does, whichever way.
# The client's engine gets a configuration naming the same server and its
# login.
tunnel_dir=$account_home/tunnel
tunnel_peer=""
rendezvous_pid=""
runner_pid=""
# The logins' names: the domain after "@" is the one both share, as the
# device takes direct tunnels only from peers of its own domain.
device_login=demo_DEMODEVICE@demo
client_login=demo_client@demo
# A random secret of 32 letters and digits.
draw_secret() {
  local random
  random=$(head -c 48 /dev/urandom | base64 | tr -d '/+=\n')
  printf '%s' "${random:0:32}"
}
# The engine's account form of a login with a fresh password.
account_record() {  # name
  printf '(AccountPass){(User){%s}(Pass){%s}(Comment){demo}}' "$1" "$(draw_secret)"
}
# The engines send their password in the digest form (Digest 1), which the
# server checks: the password itself never crosses the wire.
tunnel_config() {  # server address, accept direct tunnels (0/1), device port or "", account file
  local filter=""
  if [ -n "$3" ]; then filter="(SvrFilter){(Item){127.0.0.1:$3}}"; fi
  printf '%s' "(ModeClient){(Base){(MaxSess){64}(MaxTunnel){16}(MaxHttp){0}(ConnectTimeout){30}(SessBufSize){512}}" \
    "(Node){(SvrAddr){$1}(CltAddr){bind#127.0.0.1:0}(SvrName){SVR@demo}(Digest){1}}" \
    "$(cat "$4")(Log){(Level0){1}(Level1){1}(Level2){0}(Level3){0}}" \
    "(Utilize){(DirectTunnelAccept){$2}(DirectTunnelEnable){1}(LanScanEnable){0}(LanScanLabel){pgTunnel}}$filter}"
}
stop_tunnel() {
  exec 3>&-
  local pid
  for pid in "$runner_pid" "$rendezvous_pid"; do
    [ -n "$pid" ] || continue
    stop_child "$pid"
  done
  if [ -n "$rendezvous_pid" ]; then echo "tunnel: stopped"; fi
  runner_pid="" rendezvous_pid=""
}
# Waits until the file has a line matching the pattern while pid runs.
await_line() {  # file pattern pid what
  local tries=0
  until grep -qs "$2" "$1"; do
    if ! kill -0 "$3" 2>/dev/null || [ "$tries" -ge 600 ]; then
      echo "tunnel: $4 did not start" >&2
      cat "$1" >&2
      return 1
    fi
    tries=$((tries + 1))
    sleep 0.1
  done
}
start_tunnel() {
  local port server
  port=$(cat "$demo_home/port" 2>/dev/null || true)
  [[ "$port" =~ ^[0-9]+$ ]] || return 0
  rm -rf "$tunnel_dir"
  # The secrets, the configurations and the logs: the user's alone.
  (umask 077 && mkdir -p "$tunnel_dir/device" &&
    account_record "$device_login" >"$tunnel_dir/device.acc" &&
    account_record "$client_login" >"$tunnel_dir/client.acc")
  "$rendezvous_bin" --bind 127.0.0.1 --timeout 2592000 --peer SVR@demo --expire 10 --session '' \
    --account "$tunnel_dir/device.acc" --account "$tunnel_dir/client.acc" \
    >"$tunnel_dir/rendezvous.log" 2>&1 3>&- {guard_fd}>&- &
  rendezvous_pid=$!
  quiet_job "$rendezvous_pid"
  watched "$rendezvous_pid" "$rendezvous_bin"
  await_line "$tunnel_dir/rendezvous.log" '^listening 127\.0\.0\.1:[0-9]*' "$rendezvous_pid" "the rendezvous server" ||
    return 1
  server=$(sed -n 's/^listening \(127\.0\.0\.1:[0-9]*\).*/\1/p' "$tunnel_dir/rendezvous.log")
  server=${server%%$'\n'*}
  keep_server "rendezvous server" "$rendezvous_pid" "" udp || return 1
  (umask 077 &&
    { printf '(Home){%s}' "$tunnel_dir/device" &&
      tunnel_config "$server" 1 "$port" "$tunnel_dir/device.acc"; } >"$tunnel_dir/device.cfg" &&
    tunnel_config "$server" 0 "" "$tunnel_dir/client.acc" >"$tunnel_dir/client.cfg")
  mkfifo -m 600 "$tunnel_dir/commands"
  "$runner_bin" <"$tunnel_dir/commands" >"$tunnel_dir/device.log" 2>&1 {guard_fd}>&- &
  runner_pid=$!
  quiet_job "$runner_pid"
  watched "$runner_pid" "$runner_bin"
  exec 3>"$tunnel_dir/commands"
  printf 'start %s DEMODEVICE\nwaitstatus 0 30000\n' "$tunnel_dir/device.cfg" >&3
  # "ready", the start's answer, then the login's.
  await_line "$tunnel_dir/device.log" '^ok$\|^err' "$runner_pid" "the device's tunnel service" || return 1
  if grep -q '^err' "$tunnel_dir/device.log"; then
    echo "tunnel: the device's tunnel service did not log in" >&2
    cat "$tunnel_dir/device.log" >&2
    return 1
  fi
  keep_server "device's tunnel service" "$runner_pid" "" udp || return 1
  tunnel_peer=$device_login
  export MARVEK_TUNNEL_CONFIG=$tunnel_dir/client.cfg MARVEK_TUNNEL_DEVICE_PORT=$port
  echo "tunnel: the demo device is peer $tunnel_peer of the rendezvous server on $server"
}
# However the script ends but by kill -9, it stops what it started and tells
# the guard so.
run_ended=0
end_run() {
  [ "$run_ended" -eq 0 ] || return 0
  run_ended=1
  # The keyring daemon goes after the client (one still running keeps its own
  # until it ends with its bus).
  if [ -z "$launched" ] || ! kill -0 "$launched" 2>/dev/null; then end_keyring; fi
  keep quiet 2>/dev/null || true
  stop_account
  stop_tunnel
  if [ "$demo_started" -eq 1 ]; then stop_demo; fi
  stop_keeper
  rm -f "$demo_home/run-options"
  { echo "done" >&"$guard_fd"; } 2>/dev/null || true
}
trap end_run EXIT
if [ "$account" -eq 1 ]; then
  (umask 077 && mkdir -p "$account_home")
  # A token of this run's own: one a run before handed out opens nothing now.
  (umask 077 && draw_secret >"$account_home/token.new" && mv -f "$account_home/token.new" "$account_home/token")
  export DEMO_DEVICE_OPTIONS="${DEMO_DEVICE_OPTIONS:-} account_token_file=$account_home/token"
fi
if [ -f "$demo" ]; then
  demo_started=1
  echo demo >&"$guard_fd"
  # The device's script tells the keeper what it starts and stops, during
  # the run as at its start (a socket in the device's home, the user's alone).
  # A start of the device by hand during the run takes the run's options.
  (umask 077 && mkdir -p "$demo_home" && printf '%s' "${DEMO_DEVICE_OPTIONS:-}" >"$demo_home/run-options")
  keep listen "$demo_home/run-keeper" || exit 1
  bash "$demo" {guard_fd}>&-
  # The device the pid file names, this user's, on the kept port.
  device_pid=$(cat "$demo_home/pid" 2>/dev/null || true)
  if ! own_process "$device_pid" demo-device; then
    echo "run.sh: the demo device's pid file names no demo device of this user's; not started" >&2
    exit 1
  fi
  keep_server "demo device" "$device_pid" "$(cat "$demo_home/port" 2>/dev/null || true)"
  if [ "$account" -eq 1 ]; then
    start_tunnel
    start_account
  fi
fi
# A server that ended before the client started ends the run here.
if [ "$server_down" -eq 1 ]; then
  echo "run.sh: a server of the run ended; not started" >&2
  exit 1
fi

# The client asks the run's account server, for this process only, and
# starts at the QR code.
if [ -n "$account_address" ]; then
  export MARVEK_ACCOUNT_SERVER=$account_address MARVEK_NO_AUTOMATIC_SIGN_IN=1
fi

# The web sign-on page runs in Qt WebEngine, whose browser sandbox refuses to
# start as root; a root session (as on a build machine) runs it without.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

rm -f "$pidfile"
launch=(bash -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$client" "$@")
# A keyring of this script's own, made on the first run with a password only
# the user can read, and unlocked on a private session bus for the run: with
# or without a display, the run never asks for a keyring password and never
# writes into the desktop's keyring. The keyring daemon gets a runtime folder
# of its own too (keyring_runtime), so it never finds and unlocks a desktop's
# running daemon.
(umask 077 && mkdir -p "$keyring_home" "$keyring_runtime")
if [ ! -s "$keyring_home/password" ]; then
  (umask 077 && head -c 24 /dev/urandom | base64 | tr -d '/+=' >"$keyring_home/password")
fi
# The session bus writes to its log (the keyring's folder is the user's
# alone); the keyring daemon and the client get the run's standard error back
# (descriptor 4 carries it past dbus-run-session).
(umask 077 && : >"$keyring_home/bus.log")
unlock='exec 2>&4 4>&-; env -u GNOME_KEYRING_CONTROL XDG_DATA_HOME="$1" XDG_RUNTIME_DIR="$2" gnome-keyring-daemon --unlock --components=secrets <"$1/password" >/dev/null; shift 2; exec "$@"'
launch=(bash -c 'exec 4>&2 2>>"$0"; exec "$@"' "$keyring_home/bus.log"
  dbus-run-session -- bash -c "$unlock" unlock "$keyring_home" "$keyring_runtime" "${launch[@]}")
if [ "$headless" -eq 1 ]; then
  echo "run.sh: no display, starting the client on a virtual X server (xvfb-run)" >&2
  launch=(xvfb-run -a -s "-screen 0 1280x800x24" "${launch[@]}")
fi
# The client, its session bus and virtual X server ignore the HUP of a closed
# terminal, which the script answers by quitting the client: dbus-run-session
# and xvfb-run then end the bus and the X server. A HUP would end those two
# and leave the bus (which reloads on a HUP) and the X server (which resets)
# running.
(
  trap '' HUP
  exec "${launch[@]}"
) 3>&- {guard_fd}>&- &
pid=$!
launched=$pid
# Should the script be killed, the ports stay held until the client is gone.
keep outlive "$pid" || true
trap quit_client INT TERM HUP
# A server that ended while the client was being launched.
if [ "$server_down" -eq 1 ]; then quit_launched_client; fi
status=0
wait "$pid" || status=$?
# A signal interrupts the wait; wait again for the client's own status.
while [ "$status" -gt 128 ] && kill -0 "$pid" 2>/dev/null; do
  status=0
  wait "$pid" || status=$?
done
rm -f "$pidfile"
# The keeper said which server ended; the run says it ended with it.
if [ "$server_down" -eq 1 ]; then
  echo "run.sh: a server of the run ended unasked; the run ended with it" >&2
  status=1
fi
exit "$status"

#!/usr/bin/env bash
# Installs what the client needs, builds it, and starts it.
#
# When scripts/demo-device.sh is there, a local demo device is started first
# (it prints its address and password for signing in) and stopped again when
# the client quits. Without a display (no DISPLAY or WAYLAND_DISPLAY) the
# client runs on a virtual X server through xvfb-run.
#
# Arguments are passed to the client (for example a marvektuvelink: URL).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target marvek-client
client=build/src/marvek-client

# The client keeps its single-instance socket in the session's runtime
# folder; a root shell on a fresh machine often has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "${XDG_RUNTIME_DIR}" ]; then
  export XDG_RUNTIME_DIR="/tmp/marvek-runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

demo=scripts/demo-device.sh
stop_demo() {
  if [ -x "$demo" ] || [ -f "$demo" ]; then bash "$demo" stop || true; fi
}
if [ -f "$demo" ]; then
  bash "$demo"
  trap stop_demo EXIT
fi

# The web sign-on page runs in Qt WebEngine, whose browser sandbox refuses to
# start as root; a root session (as on a build machine) runs it without.
if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi

# The client writes nothing here; the wrapper records the client's pid, so a
# TERM reaches the client itself and not xvfb-run or its X server.
pidfile="$XDG_RUNTIME_DIR/marvek-client.run.pid"
rm -f "$pidfile"
launch=(bash -c 'echo $$ >"$0"; exec "$@"' "$pidfile" "$client" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display, starting the client on a virtual X server (xvfb-run)" >&2
  xvfb-run -a -s "-screen 0 1280x800x24" "${launch[@]}" &
else
  "${launch[@]}" &
fi
pid=$!
# Ctrl-C or a TERM to this script quits the client in an orderly way.
quit_client() {
  if [ -s "$pidfile" ]; then kill -TERM "$(cat "$pidfile")" 2>/dev/null || true; fi
}
trap quit_client INT TERM
status=0
wait "$pid" || status=$?
# A signal interrupts the wait; wait again for the client's own status.
if [ "$status" -gt 128 ]; then
  status=0
  wait "$pid" || status=$?
fi
rm -f "$pidfile"
exit "$status"

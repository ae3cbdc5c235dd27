#!/usr/bin/env bash
# The demo device's start beside another user's listening sockets: the wall
# time of scripts/demo-device.sh (the device, aria2c and qbittorrent-nox)
# beside none and beside N listeners of nobody's on 127.0.0.1, in turn, one
# measured start of each per round after a warm-up of each, then the median
# and the spread of each. With OWN_BEFORE naming another scripts/own.sh (an
# older tree's), one reading of the kernel's table by it and by this tree's,
# beside the N listeners, is timed in each round too. Everything runs in a
# network namespace of its own (root needed); nothing leaves the machine.
# Measured, never asserted.
#
#   bench/bench_demo_start.sh DEMO_DEVICE_PROGRAM [rounds=5] [sockets=10000]
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(readlink -f "${1:?usage: bench_demo_start.sh DEMO_DEVICE_PROGRAM [rounds] [sockets]}")
rounds=${2:-5}
sockets=${3:-10000}
own_before=${OWN_BEFORE:+$(readlink -f "$OWN_BEFORE")}
[ "$(id -u)" -eq 0 ] || { echo "bench_demo_start.sh: needs root (a namespace, another user)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export work program rounds sockets own_before
unshare -n -- bash -c '
set -euo pipefail
ip link set lo up
ulimit -Sn "$(ulimit -Hn)" || true
export DEMO_DEVICE_HOME=$work/home DEMO_DEVICE_SAMPLES=$work/samples DEMO_DEVICE_BIN=$program
unset DEMO_DEVICE_PORT DEMO_DEVICE_OPTIONS
holder=""
# hold N: nobody holds N listeners on 127.0.0.1 until drop; listed by the kernel first.
hold() {
  [ "$1" -gt 0 ] || return 0
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c "
import socket, sys, time
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind((\"127.0.0.1\", 0))
    s.listen(1)
    held.append(s)
time.sleep(3600)" "$1" &
  holder=$!
  until [ "$(awk "\$4 == \"0A\"" /proc/net/tcp | wc -l)" -ge "$1" ]; do sleep 0.1; done
}
drop() {
  if [ -n "$holder" ]; then kill "$holder"; wait "$holder" 2>/dev/null || true; fi
  holder=""
}
seconds() {  # since EPOCHREALTIME value
  awk -v a="$1" -v b="$EPOCHREALTIME" "BEGIN { printf \"%.2f\", b - a }"
}
# A start and its stop beside N listeners: the start s (and the readings of
# the table by the older own.sh and by this one, s).
measure() {
  local t reading=""
  hold "$1"
  t=$EPOCHREALTIME
  bash scripts/demo-device.sh >/dev/null
  t=$(seconds "$t")
  if [ -n "$own_before" ]; then
    reading=$(bash -c ". \"\$1\"; s=\$EPOCHREALTIME; tcp_listeners 9; echo \$s" _ "$own_before")
    reading=" $(seconds "$reading")"
    reading+=" $(bash -c ". scripts/own.sh; s=\$EPOCHREALTIME; tcp_listeners 9; echo \$s" | { read -r s; seconds "$s"; })"
  fi
  bash scripts/demo-device.sh stop >/dev/null
  drop
  echo "$t$reading"
}
summary() {  # column
  cut -d" " -f"$1" | sort -g | awk "{ v[NR] = \$1 } END {
    printf \"median %.2f s [%.2f..%.2f] over %d runs\", v[int((NR + 1) / 2)], v[1], v[NR], NR }"
}
measure 0 >/dev/null
measure "$sockets" >/dev/null
none=() many=()
for ((r = 1; r <= rounds; r++)); do
  none+=("$(measure 0)")
  many+=("$(measure "$sockets")")
  echo "round $r: start beside none ${none[-1]%% *} s, beside $sockets ${many[-1]}"
done
echo "start beside none: $(printf "%s\n" "${none[@]}" | summary 1)"
echo "start beside $sockets listeners of nobody: $(printf "%s\n" "${many[@]}" | summary 1)"
if [ -n "$own_before" ]; then
  echo "one reading of the table beside $sockets, older own.sh: $(printf "%s\n" "${many[@]}" | summary 2)"
  echo "one reading of the table beside $sockets, this own.sh: $(printf "%s\n" "${many[@]}" | summary 3)"
fi
echo "load average after: $(cut -d" " -f1-3 /proc/loadavg)"
'

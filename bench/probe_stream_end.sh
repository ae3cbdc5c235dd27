#!/usr/bin/env bash
# How forwarded streams end, per case, on every road side by side (a
# by-hand probe, not run by CI; root needed for the namespaces):
#
#   bench/probe_stream_end.sh BUILD [OTHER_RUNNER] [RUNS]
#
# Runs BUILD's probe_stream_end on the source itself, on ssh -L and on the
# tunnel of BUILD's runner on both sides; with OTHER_RUNNER (a runner of
# another build, such as tests/tunnel/interop/pinned-engine.sh makes from
# this repository's history), also on the tunnel with that runner as the
# device and as the client, and on both sides. Each road is a process in a
# network namespace of its own; they run at once. RUNS (default 3) per
# case; PG_PROBE_MIB and PG_PROBE_CASES pass through (see the probe). The
# tables and the services' logs go to $PG_PROBE_OUT (default
# /tmp/probe_stream_end), one folder per road.
set -euo pipefail

build=${1:?usage: probe_stream_end.sh BUILD [OTHER_RUNNER] [RUNS]}
other=${2:-}
runs=${3:-3}
out=${PG_PROBE_OUT:-/tmp/probe_stream_end}
probe="$build/bench/probe_stream_end"
[ -x "$probe" ] || { echo "no $probe" >&2; exit 1; }
[ -z "$other" ] || [ -x "$other" ] || { echo "no runner $other" >&2; exit 1; }
mkdir -p "$out"

# road name, probe road, device runner, client runner
roads=("direct direct - -" "ssh ssh - -" "tunnel tunnel - -")
if [ -n "$other" ]; then
  roads+=("other-device tunnel $other -" "other-client tunnel - $other" "other-both tunnel $other $other")
fi

pids=()
for r in "${roads[@]}"; do
  read -r name road device client <<<"$r"
  [ "$device" = - ] && device=
  [ "$client" = - ] && client=
  mkdir -p "$out/$name"
  PG_PROBE_DEVICE_RUNNER=$device PG_PROBE_CLIENT_RUNNER=$client PG_PROBE_LOGS="$out/$name" \
    "$probe" "$road" "$runs" >"$out/$name/table.txt" 2>"$out/$name/stderr.txt" &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for r in "${roads[@]}"; do
  read -r name _ <<<"$r"
  echo "== $name"
  cat "$out/$name/table.txt" "$out/$name/stderr.txt"
done
exit $status

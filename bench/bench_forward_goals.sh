#!/usr/bin/env bash
# The forwarded port's goals table in one run, and where the time goes:
#
#   bench/bench_forward_goals.sh BUILD [BASE_RUNNER]
#
# 1. bench_forward of BUILD with every road (loopback 1/8/32 connections
#    beside ssh -L, the one-byte echo, the impaired wire's sizes beside TCP
#    BBR, CPU per GiB), the base build's runner beside it when BASE_RUNNER
#    names one (PG_BENCH_RUNNER_BASE); the load average before and after.
#    PG_BENCH_FRESH=N starts the tunnel's services afresh every N measured
#    runs (see bench_forward.cpp). (PG_BENCH_TABLE=0 leaves it out.)
# 2. With PG_BENCH_PROFILE=1 (default), a perf profile of the tunnel's
#    processes while 32 connections pull (perf follows the benchmark's own
#    processes, so another runner on the machine cannot mix in; the runner's
#    threads only), summarised by thread and by symbol. One pair of services
#    serves the whole pull (PG_BENCH_FRESH=0): new pairs would put their
#    start and warm-up into the profile.
#
# Everything runs in bench_forward's own network namespace (root needed);
# nothing leaves the machine. Output goes to stdout and to
# $PG_BENCH_OUT (default /tmp/bench_forward_goals).
set -euo pipefail

build=${1:?usage: bench_forward_goals.sh BUILD [BASE_RUNNER]}
base=${2:-}
out=${PG_BENCH_OUT:-/tmp/bench_forward_goals}
mkdir -p "$out"
bench="$build/bench/bench_forward"
[ -x "$bench" ] || { echo "no $bench" >&2; exit 1; }

if [ "${PG_BENCH_TABLE:-1}" = 1 ]; then
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$out/table.txt"
  PG_BENCH_RUNNER_BASE="$base" "$bench" 2>&1 | tee -a "$out/table.txt"
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$out/table.txt"
fi

if [ "${PG_BENCH_PROFILE:-1}" = 1 ] && command -v perf >/dev/null; then
  if [ "${PG_BENCH_PROFILE_REPORT_ONLY:-0}" != 1 ]; then
  # A longer pull of 32 connections only, sampled the whole time.
  PG_BENCH_FRESH=0 PG_BENCH_LOSSY=0 PG_BENCH_CONNS=32 PG_BENCH_MB=${PG_BENCH_PROFILE_MB:-256} \
    perf record -q -g -F 499 -o "$out/perf.data" -- \
    "$bench" --benchmark_filter='^Tunnel/loopback x32/Throughput' --benchmark_repetitions=3 \
    >"$out/profile-run.txt" 2>&1 || true
  fi
  # The runner's threads carry their engine names (pgSocketProc, ...; the
  # port extension's ExtTcpN).
  comms=$(perf report -i "$out/perf.data" --stdio --no-children -g none --sort comm 2>/dev/null |
    awk '$1 ~ /%$/ && ($2 ~ /^pg/ || $2 ~ /^ExtTcp/) {print $2}' | sort -u | paste -sd, -)
  {
    echo "== samples of the runner's threads, by thread"
    perf report -i "$out/perf.data" --stdio --no-children -g none --comms "$comms" --sort comm 2>/dev/null |
      awk '/^ +[0-9]/ && ++n <= 20' || true
    echo "== by symbol (top 40)"
    perf report -i "$out/perf.data" --stdio --no-children -g none --comms "$comms" --sort sym 2>/dev/null |
      awk '/^ +[0-9]/ && ++n <= 40' || true
  } | tee "$out/profile.txt"
fi

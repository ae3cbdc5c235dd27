#!/usr/bin/env bash
# Two builds of bench_transfer side by side in one run: their 1000 uploads of
# 64 KiB against one curl process ("small-up"), in turn, one measured run
# each per round after a warm-up each, and the median of the rounds with the
# spread of each build's ratio to curl (its own curl run, in the same
# invocation). Measured, never asserted.
#
#   bench/bench_transfer_ab.sh BEFORE_BINARY AFTER_BINARY [rounds=7]
set -euo pipefail
before=$1
after=$2
rounds=${3:-7}
ratio() {
  # The lines: "<name> <MiB/s> MiB/s <seconds> s [..] <ratio> x curl, one process ...";
  # prints the queue's ratio to curl, its seconds and curl's seconds.
  "$1" small-up 1 | awk '
    function seconds() { for (i = 1; i <= NF; ++i) if ($i == "s") return $(i - 1) }
    /^  curl, one process/ { curl = seconds() }
    /^  upload queue, one folder task/ { q = seconds(); for (i = 1; i <= NF; ++i) if ($i == "x") r = $(i - 1) }
    END { print r, q, curl }'
}
summary() {
  # The median and the spread of the ratios, then of the queue's seconds.
  local rows
  rows=$(cat)
  printf '%s\n' "$rows" | cut -d' ' -f1 | sort -g | awk '{ v[NR] = $1 } END {
    printf "median %.2f x curl [%.2f..%.2f] over %d runs; ", v[int((NR + 1) / 2)], v[1], v[NR], NR }'
  printf '%s\n' "$rows" | cut -d' ' -f2 | sort -g | awk '{ v[NR] = $1 } END {
    printf "the queue %.3f s [%.3f..%.3f]\n", v[int((NR + 1) / 2)], v[1], v[NR] }'
}
ratio "$before" >/dev/null  # warm-up
ratio "$after" >/dev/null
b=()
a=()
for ((r = 1; r <= rounds; ++r)); do
  b+=("$(ratio "$before")")
  a+=("$(ratio "$after")")
  echo "round $r: before ${b[-1]}, after ${a[-1]} (ratio to curl, queue s, curl s)"
done
echo "before: $(printf '%s\n' "${b[@]}" | summary)"
echo "after:  $(printf '%s\n' "${a[@]}" | summary)"

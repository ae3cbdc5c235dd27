#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test.
#
# As root, the tests run inside a fresh network namespace that holds only
# loopback, so nothing a test starts can reach beyond this machine; tests
# that need more hosts build their own namespaces inside it.
#
# Stages (each can be skipped for a quicker local run):
#   main     the normal build and every CTest label
#   tsan     the engine's and the transfer engine's tests
#            under ThreadSanitizer                          (SKIP_TSAN=1)
#   fuzz     every libFuzzer target for a short bounded run (SKIP_FUZZ=1)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/deps.sh

in_sandbox() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    unshare -n -- bash -c 'ip link set lo up && exec "$@"' _ "$@"
  else
    echo "test.sh: not root, running without a private network namespace" >&2
    "$@"
  fi
}

export QT_QPA_PLATFORM=offscreen

# Prints how long a stage took, so a slow machine shows where the time goes.
stage_start=$SECONDS
stage_done() {
  echo "test.sh: $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

# Main build and tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
stage_done "main build"
passed=0
failed=0
# Adds a ctest run's "N% tests passed, F tests failed out of T" line to the totals.
count() {
  local line t f
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1) || return 0
  t=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  passed=$((passed + t - f))
  failed=$((failed + f))
}
in_sandbox ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600 | tee build/ctest.log
count build/ctest.log
stage_done "main tests"

# The engine's threaded code under ThreadSanitizer.
if [ "${SKIP_TSAN:-0}" != 1 ]; then
  cmake -S . -B build-tsan -G Ninja -DENGINE_ONLY=ON -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-tsan -j "$jobs"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    in_sandbox ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L engine --timeout 900 \
    --no-tests=ignore | tee build-tsan/ctest.log
  count build-tsan/ctest.log
  stage_done "engine under ThreadSanitizer"

  # The transfer engine's queues and record store: only their two test
  # executables and what they link are built here.
  cmake -S . -B build-tsan-transfer -G Ninja -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-tsan-transfer -j "$jobs" --target transfer_tsan_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    in_sandbox ctest --test-dir build-tsan-transfer --output-on-failure -j "$jobs" --timeout 900 \
    -R 'DBManager|TransferRecords|NetworkUpload|TransferTaskInfo|ResumableDownLoadTool|TransferEngine' \
    | tee build-tsan-transfer/ctest.log
  count build-tsan-transfer/ctest.log
  stage_done "transfer engine under ThreadSanitizer"
fi

# Fuzz targets: a short bounded run each, from the seed corpus when there is one.
# The seed is fixed so that a run can be repeated; FUZZ_SEED=0 lets it vary.
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DFUZZ=ON -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  # Only the fuzz targets (and what they link) are built here.
  if cmake --build build-fuzz --target help | grep -q '^fuzzers'; then
    cmake --build build-fuzz -j "$jobs" --target fuzzers
  fi
  for f in $(find build-fuzz -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort); do
    name=$(basename "$f")
    corpus="$root/tests/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzzing $name for ${FUZZ_SECONDS:-20}s"
    in_sandbox "$f" -max_total_time="${FUZZ_SECONDS:-20}" -seed="${FUZZ_SEED:-1}" -rss_limit_mb=2048 \
      -print_final_stats=0 "$work" >"$work.log" 2>&1 || { tail -50 "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
  done
  stage_done "fuzzing"
fi

echo "tests: $passed passed, $failed failed"

#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test.
#
# As root, the tests run inside a fresh network namespace that holds only
# loopback, so nothing a test starts can reach beyond this machine; tests
# that need more hosts build their own namespaces inside it.
#
# Stages (each can be skipped for a quicker local run):
#   format   clang-format check of the C++ sources            (SKIP_FORMAT=1)
#   main     the normal build and every CTest label
#   tsan     the engine's and the transfer engine's tests
#            under ThreadSanitizer                          (SKIP_TSAN=1)
#   fuzz     every libFuzzer target for a short bounded run (SKIP_FUZZ=1)
#
# Every stage runs even when an earlier one failed. The last lines list each
# stage's result and the totals ("tests: N passed, N failed": CTest cases,
# fuzz targets, the format check, and one failure for a stage that could not
# build); the exit status is non-zero when any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

passed=0
failed=0
results=()
# stage_result NAME ok|FAILED [detail]: records a stage's outcome for the summary.
stage_result() {
  results+=("$(printf '%-8s %-6s %s' "$1" "$2" "${3:-}")")
  [ "$2" = ok ] || any_failed=1
}
any_failed=0

in_sandbox() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    unshare -n -- bash -c 'ip link set lo up && exec "$@"' _ "$@"
  else
    echo "test.sh: not root, running without a private network namespace" >&2
    "$@"
  fi
}

# Prints how long a stage took, so a slow machine shows where the time goes.
stage_start=$SECONDS
stage_done() {
  echo "test.sh: $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

# configure DIR ARGS...: configures a build folder with Ninja. A folder that
# already holds a build of another generator (say Makefiles) keeps that
# generator, so neither the folder nor its owner's build is disturbed; a
# folder configured from another source tree is cleared first.
configure() {
  local dir=$1 cache=$1/CMakeCache.txt gen=(-G Ninja) home
  shift
  if [ -f "$cache" ]; then
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    if [ -n "$home" ] && [ "$(cd "$home" 2>/dev/null && pwd -P)" != "$(pwd -P)" ]; then
      echo "test.sh: $dir was configured from $home; clearing its CMake cache"
      rm -rf "$cache" "$dir/CMakeFiles"
    elif ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$cache"; then
      echo "test.sh: $dir uses the $(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$cache") generator; keeping it"
      gen=()
    fi
  fi
  cmake -S . -B "$dir" "${gen[@]}" "$@" >/dev/null
}

# ctest_stage NAME DIR ARGS...: runs ctest in the sandbox, keeps its log, adds
# its counts to the totals and records the stage. A non-zero ctest status with
# no failed case in its count (no tests found, a crash of ctest) still fails.
ctest_stage() {
  local name=$1 dir=$2 line t f status
  shift 2
  in_sandbox ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$dir/ctest.log"
  status=${PIPESTATUS[0]}
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -1)
  t=0 f=0
  if [ -n "$line" ]; then
    t=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  fi
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1 t=$((t + 1)); fi
  passed=$((passed + t - f))
  failed=$((failed + f))
  if [ "$status" -eq 0 ]; then
    stage_result "$name" ok "$((t - f)) passed"
  else
    stage_result "$name" FAILED "$f of $t failed (ctest status $status, log $dir/ctest.log)"
    # The names, so that the summary at the end of a long log says what failed.
    while read -r failure; do results+=("         $failure"); done < <(
      sed -n '/The following tests FAILED:/,$p' "$dir/ctest.log" | grep -E '^[[:space:]]+[0-9]+ - ' | head -20)
  fi
}

# build_failed NAME: a stage whose build failed counts as one failure.
build_failed() {
  failed=$((failed + 1))
  stage_result "$1" FAILED "build failed"
}

if ! bash scripts/deps.sh; then
  failed=$((failed + 1))
  stage_result deps FAILED "scripts/deps.sh could not install every package"
fi

export QT_QPA_PLATFORM=offscreen

# Formatting of the C++ sources.
if [ "${SKIP_FORMAT:-0}" != 1 ]; then
  if bash scripts/format-check.sh; then
    passed=$((passed + 1))
    stage_result format ok
  else
    failed=$((failed + 1))
    stage_result format FAILED "scripts/format-check.sh lists the drifted files; --fix formats them"
  fi
  stage_done "format check"
fi

# Main build and tests.
if configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build -j "$jobs"; then
  stage_done "main build"
  ctest_stage main build --timeout 600
  stage_done "main tests"
else
  build_failed main
  stage_done "main build"
fi

# The engine's threaded code under ThreadSanitizer.
if [ "${SKIP_TSAN:-0}" != 1 ]; then
  if configure build-tsan -DENGINE_ONLY=ON -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo && cmake --build build-tsan -j "$jobs"; then
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest_stage tsan build-tsan -L engine --timeout 900 --no-tests=ignore
  else
    build_failed tsan
  fi
  stage_done "engine under ThreadSanitizer"

  # The transfer engine's queues and record store: only their two test
  # executables and what they link are built here.
  cmake -S . -B build-tsan-transfer -G Ninja -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build-tsan-transfer -j "$jobs" --target transfer_tsan_tests
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
    ctest_stage tsan-transfer build-tsan-transfer --timeout 900 \
    -R 'DBManager|TransferRecords|NetworkUpload|NetworkDownloadTest|CurlSupport|TransferTaskInfo|ResumableDownLoadTool|TransferEngine'
  stage_done "transfer engine under ThreadSanitizer"
fi

# Fuzz targets: a short bounded run each, from the seed corpus when there is one.
# The seed is fixed so that a run can be repeated; FUZZ_SEED=0 lets it vary. An
# input that crashes a target is kept under build-fuzz/crashes/.
fuzz_stage() {
  local f name corpus work bad=() n=0
  CC=clang CXX=clang++ configure build-fuzz -DFUZZ=ON -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo || return 1
  # Only the fuzz targets (and what they link) are built here.
  if cmake --build build-fuzz --target help | grep -qE '(^|\.\.\. )fuzzers(:| |$)'; then
    cmake --build build-fuzz -j "$jobs" --target fuzzers || return 1
  fi
  mkdir -p build-fuzz/crashes
  for f in $(find build-fuzz -maxdepth 3 -type f -name 'fuzz_*' -perm -u+x | sort); do
    name=$(basename "$f")
    corpus="$root/tests/fuzz/corpus/${name#fuzz_}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzzing $name for ${FUZZ_SECONDS:-20}s"
    n=$((n + 1))
    if in_sandbox "$f" -max_total_time="${FUZZ_SECONDS:-20}" -seed="${FUZZ_SEED:-1}" -rss_limit_mb=2048 \
      -print_final_stats=0 -artifact_prefix="$root/build-fuzz/crashes/$name-" "$work" >"$work.log" 2>&1; then
      passed=$((passed + 1))
    else
      tail -50 "$work.log"
      failed=$((failed + 1))
      bad+=("$name")
    fi
    rm -rf "$work" "$work.log"
  done
  if [ ${#bad[@]} -eq 0 ]; then
    stage_result fuzz ok "$n targets"
  else
    stage_result fuzz FAILED "${bad[*]} (inputs in build-fuzz/crashes)"
  fi
}
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  fuzz_stage || build_failed fuzz
  stage_done "fuzzing"
fi

echo
echo "test.sh: stage results"
printf '  %s\n' "${results[@]}"
echo "tests: $passed passed, $failed failed"
[ "$any_failed" -eq 0 ] && [ "$failed" -eq 0 ]

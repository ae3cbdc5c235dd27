#!/usr/bin/env bash
# Installs what the project needs, builds it, and runs every test.
#
# As root, the tests run inside a fresh network namespace that holds only
# loopback, so nothing a test starts can reach beyond this machine; tests
# that need more hosts build their own namespaces inside it.
#
# Stages (each can be skipped for a quicker local run):
#   format   clang-format check of the C++ sources, the layer
#            rules of docs/ARCHITECTURE.md, the libraries'
#            file-local names (unity batches), and the names
#            the READMEs and the map give in backticks        (SKIP_FORMAT=1)
#   main     the normal build and every CTest label but interop
#   interop  only when asked (RUN_INTEROP=1): this engine against
#            the engine at a pinned commit, whose runner the
#            run builds from the repository's history (once per
#            machine); a run that asks for it and cannot build
#            that runner fails
#   tsan     the engine's and the transfer engine's tests
#            under ThreadSanitizer, in one tree that builds
#            only them                                      (SKIP_TSAN=1)
#   fuzz     every libFuzzer target, one fixed time budget
#            split across them (FUZZ_BUDGET seconds of the
#            stage, 240 by default; FUZZ_SECONDS=N gives
#            each target N seconds instead)                 (SKIP_FUZZ=1)
#
# Every stage runs even when an earlier one failed, and every stage leaves a
# line among the stage results: ok, FAILED with its reason, or off (skipped
# by its variable). A stage that is on and builds or runs nothing fails: the
# fuzz stage runs every target the fuzz tree declares and names their count.
# No pipeline here ends in a reader that quits early (grep -q, head): under
# pipefail the writer's SIGPIPE would fail it (scripts/pipe-check.py checks
# the scripts for it). Each stage prints its wall
# time, the CPU time (user+sys) of what it ran and the load average, beside its
# budget and what that budget depends on; the last lines list each stage's
# result, the total beside the budget, the totals ("tests: N passed, N
# failed, N skipped": CTest cases, fuzz targets, the format check, and one
# failure for a stage that could not build), and whether a process the run
# started still runs (every process started here carries the run's mark,
# DRV_CI_RUN, in its environment; no other process has it). A test that skips
# fails its stage (a test that cannot reach its subject fails; the namespace
# tests fail on their own when no namespace can be made). The exit status is
# non-zero when any stage failed.
#
# The builds here use line tables only for debug information, compile the
# test executables' own sources unoptimised, and compile the libraries and
# test executables in unity batches of one folder's files (CI_BUILD_FLAGS holds the build
# options; developers' builds keep full debug information and one level).
# ccache is used when present, never required.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)
# Each stage's budget, in seconds: its time in a measured cold run on two
# cores (no compiler cache, one stage at a time) with about a tenth more, and
# what the time depends on, which the stage's line names. A loaded or slower
# machine goes over them; the figures say by how much (tests/README.md, "CI").
budget_packages=180 # 2 s with every package installed, 145 s on a fresh machine
why_packages="the package mirror's speed (2 s when every package is installed)"
budget_format=30 # 8-9 s
why_format="the number of sources"
budget_main_build=720 # 648-718 s (clang)
why_main_build="the compiler cache (the budget is for a cold one) and the cores"
budget_main_tests=725 # 658 s (377-394 s before the tests of the ends of streams, runs and sessions)
why_main_tests="the cores and the slowest test executables"
budget_tsan_build=355 # 303-354 s
why_tsan_build="the compiler cache (the budget is for a cold one) and the cores"
budget_tsan_tests=180 # 151-165 s
why_tsan_tests="the cores"
budget_fuzz_build=390 # 331-373 s
why_fuzz_build="the compiler cache (the budget is for a cold one) and the cores"
budget_fuzz_runs=$((${FUZZ_BUDGET:-240} + 30)) # FUZZ_BUDGET, and the runs' start and end
why_fuzz_runs="FUZZ_BUDGET, and each target's start and the sanitizers' end checks"
# The whole run's budget is the stages' sum, 2,850 s. A measured cold run on
# two cores took 2,522 s, inside the 2,700 s (45 minutes) it should take; CI's
# limit is 5,400 s.
total_budget=$((budget_packages + budget_format + budget_main_build + budget_main_tests + budget_tsan_build +
  budget_tsan_tests + budget_fuzz_build + budget_fuzz_runs))
# The run's mark: what this run starts inherits it, however far it wanders
# (another session, another process group, a daemon), and the last lines
# name what still runs with it.
DRV_CI_RUN="$$.$(date +%s%N)"
export DRV_CI_RUN
# CI's build options (CMakeLists.txt): line tables only, precompiled headers,
# the quicker linker, the test executables unoptimised, and libraries and tests in unity batches by
# folder; CI_BUILD_FLAGS="" builds as developers do.
read -r -a ci_build_flags <<<"${CI_BUILD_FLAGS--DLINE_TABLES_ONLY=ON -DPCH=ON -DFAST_LINKER=ON -DTEST_CODE_O0=ON -DUNITY=ON}"
# The main tree builds with clang: it compiles this tree in about 40 % less
# CPU time than GCC (the test programs' own code, unoptimised, in half). The
# ThreadSanitizer tree keeps GCC, so both compilers build in every run; the
# fuzz tree is clang's. A tree configured before keeps its compiler.
main_cc=${CI_MAIN_CC-clang}
main_cxx=${CI_MAIN_CXX-clang++}

passed=0
failed=0
skipped=0
results=()
timings=()
# stage_result NAME ok|off|FAILED [detail]: records a stage's outcome for the summary.
stage_result() {
  results+=("$(printf '%-8s %-6s %s' "$1" "$2" "${3:-}")")
  [ "$2" = ok ] || [ "$2" = off ] || any_failed=1
}
any_failed=0
# stage_failed NAME REASON: a stage that failed as a whole (it could not
# build, or had nothing to run) counts as one failure.
stage_failed() {
  failed=$((failed + 1))
  stage_result "$1" FAILED "$2"
}

in_sandbox() {
  if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null 2>&1; then
    unshare -n -- bash -c 'ip link set lo up && exec "$@"' _ "$@"
  else
    echo "test.sh: not root, running without a private network namespace" >&2
    "$@"
  fi
}

# CPU time (user+sys, in clock ticks) of this script and of every process it
# started and waited for.
hz=$(getconf CLK_TCK)
cpu_ticks() {
  local f
  read -r -a f </proc/$$/stat
  echo $((f[13] + f[14] + f[15] + f[16]))
}
# stage_done NAME BUDGET WHY: prints how long a stage took (wall and CPU, and
# the load average, so that figures taken on a busy machine can be read)
# beside its budget and what the budget depends on.
stage_start=$SECONDS
stage_ticks=$(cpu_ticks)
run_start=$SECONDS
# Free space where the build trees go, in MiB: a full disk fails builds and
# tests in ways that hide the cause, so the summary says how much there was.
free_mib() { df -Pm . | awk 'NR == 2 { print $4 }'; }
free_at_start=$(free_mib)
if [ "$free_at_start" -lt 4096 ]; then
  echo "test.sh: only $free_at_start MiB free on this disk; the three build trees and the tests' files need about 3 GiB" >&2
fi
stage_done() {
  local wall=$((SECONDS - stage_start)) ticks
  ticks=$(cpu_ticks)
  local cpu=$(((ticks - stage_ticks) / hz)) load over=""
  load=$(cut -d' ' -f1-3 /proc/loadavg)
  [ "$wall" -le "$2" ] || over="  OVER BUDGET (depends on ${3:-the machine})"
  echo "test.sh: $1 took $wall s (cpu $cpu s, load $load; budget $2 s, which depends on ${3:-the machine})$over"
  timings+=("$(printf '%-34s %6s s  cpu %6s s  budget %5s s%s' "$1" "$wall" "$cpu" "$2" "$over")")
  stage_start=$SECONDS
  stage_ticks=$ticks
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

# ctest_stage NAME DIR JOBS ARGS...: runs ctest in the sandbox, JOBS tests at
# a time, keeps its log, adds its counts to the totals and records the stage. A non-zero ctest status with
# no failed case in its count (no tests found, a crash of ctest) still fails,
# and so does a skipped test (see the top).
ctest_stage() {
  local name=$1 dir=$2 parallel=$3 line t f s status skips=() failures=()
  shift 3
  in_sandbox ctest --test-dir "$dir" --output-on-failure -j "$parallel" "$@" 2>&1 | tee "$dir/ctest.log"
  status=${PIPESTATUS[0]}
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$dir/ctest.log" | tail -1)
  t=0 f=0
  if [ -n "$line" ]; then
    t=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
    f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  fi
  if [ "$status" -ne 0 ] && [ "$f" -eq 0 ]; then f=1 t=$((t + 1)); fi
  # CTest counts a skipped test among the passed ones.
  mapfile -t skips < <(sed -n '/The following tests did not run:/,/^$/p' "$dir/ctest.log" |
    sed -nE 's/^[[:space:]]+[0-9]+ - (.*) \(Skipped\)$/\1/p')
  s=${#skips[@]}
  passed=$((passed + t - f - s))
  failed=$((failed + f + s))
  skipped=$((skipped + s))
  if [ "$status" -eq 0 ] && [ "$s" -eq 0 ]; then
    stage_result "$name" ok "$((t - f - s)) passed"
  else
    stage_result "$name" FAILED "$f of $t failed, $s skipped (log $dir/ctest.log)"
    # The names, so that the summary at the end of a long log says what failed.
    mapfile -t failures < <(sed -n '/The following tests FAILED:/,$p' "$dir/ctest.log" |
      grep -E '^[[:space:]]+[0-9]+ - ')
    for failure in "${failures[@]:0:20}"; do results+=("         $failure"); done
    for test in "${skips[@]:0:20}"; do results+=("         skipped: $test"); done
  fi
}

# build_failed NAME: a stage whose build failed counts as one failure.
build_failed() {
  stage_failed "$1" "build failed"
}

if bash scripts/deps.sh; then
  stage_result deps ok
else
  stage_failed deps "scripts/deps.sh could not install every package"
fi
stage_done "packages" "$budget_packages" "$why_packages"

export QT_QPA_PLATFORM=offscreen

# source_check NAME HINT COMMAND...: one check of the format stage, counted
# as one test; HINT says where a failure's details are.
source_check() {
  local name=$1 hint=$2
  shift 2
  if "$@"; then
    passed=$((passed + 1))
    stage_result "$name" ok
  else
    failed=$((failed + 1))
    stage_result "$name" FAILED "$hint"
  fi
}

# Formatting of the C++ sources.
if [ "${SKIP_FORMAT:-0}" != 1 ]; then
  source_check format "scripts/format-check.sh lists the drifted files; --fix formats them" \
    bash scripts/format-check.sh
  # The layer rules of docs/ARCHITECTURE.md ("Arrows that must never exist").
  source_check layers "scripts/layer-check.sh lists the files that break a layer rule" bash scripts/layer-check.sh
  # No two files of a library folder (one unity batch in CI) define a
  # file-local helper of one name: a call could bind to the neighbour's.
  source_check unity "scripts/unity-check.py lists the helpers to rename" python3 scripts/unity-check.py
  # Every class, file and function the READMEs and docs/ARCHITECTURE.md name exists.
  source_check docnames "scripts/doc-names-check.py lists the names the docs give that the tree lacks" \
    python3 scripts/doc-names-check.py
  # No pipeline of the scripts ends in a reader that quits early under pipefail.
  source_check pipes "scripts/pipe-check.py lists the pipelines that can fail of SIGPIPE" python3 scripts/pipe-check.py
  stage_done "format check" "$budget_format" "$why_format"
else
  stage_result format off "SKIP_FORMAT=1"
fi

# Main build and tests.
if CC=$main_cc CXX=$main_cxx configure build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci_build_flags[@]}" &&
  cmake --build build -j "$jobs"; then
  stage_done "main build" "$budget_main_build" "$why_main_build"
  # Twice as many tests as cores: the main tests wait more than they compute
  # (their CPU time is less than half of their run time: programs, namespaces,
  # virtual X servers and timers), and the longest, which start first, wait
  # most. On two cores that halves the stage.
  ctest_stage main build $((jobs * 2)) --timeout 600 -LE interop
  stage_done "main tests" "$budget_main_tests" "$why_main_tests"
  if [ "${RUN_INTEROP:-0}" = 1 ]; then
    ctest_stage interop build "$jobs" -L interop --timeout 3600
    stage_done "interop tests" 1500 "the engine at the pinned commit (outside the run's budget)"
  fi
else
  build_failed main
  [ "${RUN_INTEROP:-0}" != 1 ] || stage_failed interop "the main build failed"
  stage_done "main build" "$budget_main_build" "$why_main_build"
fi

# The engine's threaded code, the transfer engine's queues and its record
# store under ThreadSanitizer: one tree, in which only their test executables
# (target tsan_tests) and what they link are built.
if [ "${SKIP_TSAN:-0}" != 1 ]; then
  if configure build-tsan -DSANITIZE=thread -DBUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${ci_build_flags[@]}" && cmake --build build-tsan -j "$jobs" --target tsan_tests; then
    stage_done "ThreadSanitizer build" "$budget_tsan_build" "$why_tsan_build"
    # The engine's own tests; its multi-host ones (netns, realpeer: other
    # processes, nginx, network namespaces) run in the main stage only.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
      ctest_stage tsan build-tsan "$jobs" -L engine -LE 'netns|realpeer' --timeout 900
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/tsan.supp" \
      ctest_stage tsan-transfer build-tsan "$jobs" --timeout 900 \
      -R 'DBManager|TransferRecords|NetworkUpload|NetworkDownloadTest|CurlSupport|TransferTaskInfo|ResumableDownLoadTool|TransferEngine'
  else
    build_failed tsan
    stage_done "ThreadSanitizer build" "$budget_tsan_build" "$why_tsan_build"
  fi
  stage_done "ThreadSanitizer tests" "$budget_tsan_tests" "$why_tsan_tests"
else
  stage_result tsan off "SKIP_TSAN=1"
fi

# Fuzz targets: one fixed time budget for the stage (FUZZ_BUDGET seconds),
# each target from its seed corpus when there is one. The targets are dealt
# to $jobs slots that run side by side, each slot's targets one after
# another; before each run a slot gives it an even share of the time left to
# the stage's end, less what a run has cost so far beyond its fuzzing time
# (starting in its namespace, copying its corpus, the sanitizers' checks at
# its end: about 2 s at first, then as measured), so the stage ends within
# its budget on a slow machine too. FUZZ_SECONDS=N runs each target N seconds
# instead (the full length on demand). The seed is fixed so that a run can be
# repeated; FUZZ_SEED=0 lets it vary. An input that crashes a target is kept
# under build-fuzz/crashes/.
fuzz_one() {
  local f=$1 seconds=$2 name corpus work status
  name=$(basename "$f")
  corpus="$root/tests/fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  # A target's dictionary, when it has one, is tests/fuzz/NAME.dict.
  local dict=()
  [ -f "$root/tests/fuzz/${name#fuzz_}.dict" ] && dict=(-dict="$root/tests/fuzz/${name#fuzz_}.dict")
  in_sandbox "$f" "${dict[@]}" -max_total_time="$seconds" -seed="${FUZZ_SEED:-1}" -rss_limit_mb=2048 \
    -print_final_stats=0 -artifact_prefix="$root/build-fuzz/crashes/$name-" "$work" >"$work.log" 2>&1
  status=$?
  if [ "$status" -ne 0 ]; then
    echo "--- $name failed:"
    tail -50 "$work.log"
  fi
  rm -rf "$work" "$work.log"
  return "$status"
}
# fuzz_slot END RESULTS TARGET...: runs the targets one after another so that
# the last ends by END (seconds since the epoch), and writes "ok NAME" or
# "failed NAME" for each into the file RESULTS.
fuzz_slot() {
  local end=$1 reports=$2 f left seconds started took overhead=2 runs=0 extra=0
  shift 2
  left=$#
  for f in "$@"; do
    if [ -n "${FUZZ_SECONDS:-}" ]; then
      seconds=$FUZZ_SECONDS
    else
      seconds=$(((end - $(date +%s)) / left - overhead))
      [ "$seconds" -ge 1 ] || seconds=1
    fi
    started=$(date +%s)
    if fuzz_one "$f" "$seconds"; then
      echo "ok $(basename "$f") ${seconds}s" >>"$reports"
    else
      echo "failed $(basename "$f") ${seconds}s" >>"$reports"
    fi
    took=$(($(date +%s) - started))
    runs=$((runs + 1)) left=$((left - 1))
    extra=$((extra + (took > seconds ? took - seconds : 0)))
    overhead=$(((extra + runs - 1) / runs))
  done
}
fuzz_stage() {
  local targets=() missing=() bad=() slots=() reports budget=${FUZZ_BUDGET:-240} end i s pids=() word name seconds
  local least="" most="" reported=0 list=build-fuzz/fuzz-targets.txt
  if ! CC=clang CXX=clang++ configure build-fuzz -DFUZZ=ON -DBUILD_TESTING=OFF \
    -DBUILD_BENCHMARKS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "${ci_build_flags[@]}"; then
    stage_failed fuzz "the fuzz tree did not configure"
    stage_done "fuzz build" "$budget_fuzz_build" "$why_fuzz_build"
    return
  fi
  # The executables of every target the tree declares (tests/fuzz/CMakeLists.txt
  # writes the list), so a target that was not built is missed, never passed over.
  [ -f "$list" ] && mapfile -t targets < <(sed '/^$/d' "$list")
  if [ ${#targets[@]} -eq 0 ]; then
    stage_failed fuzz "the fuzz tree declares no target ($list is missing or empty: clang without libFuzzer?)"
    stage_done "fuzz build" "$budget_fuzz_build" "$why_fuzz_build"
    return
  fi
  # Only the fuzz targets (and what they link) are built here.
  if ! cmake --build build-fuzz -j "$jobs" --target fuzzers; then
    stage_failed fuzz "build of ${#targets[@]} targets failed"
    stage_done "fuzz build" "$budget_fuzz_build" "$why_fuzz_build"
    return
  fi
  stage_done "fuzz build" "$budget_fuzz_build" "$why_fuzz_build"
  for i in "${targets[@]}"; do [ -x "$i" ] || missing+=("$(basename "$i")"); done
  if [ ${#missing[@]} -gt 0 ]; then
    stage_failed fuzz "${#missing[@]} of ${#targets[@]} targets were not built: ${missing[*]:0:10}"
    return
  fi
  mkdir -p build-fuzz/crashes
  end=$(($(date +%s) + budget))
  reports=$(mktemp)
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    echo "fuzzing ${#targets[@]} targets, $jobs at a time, ${FUZZ_SECONDS}s each"
  else
    echo "fuzzing ${#targets[@]} targets, $jobs at a time, within ${budget}s"
  fi
  for ((s = 0; s < jobs; s++)); do
    slots=()
    for ((i = s; i < ${#targets[@]}; i += jobs)); do slots+=("${targets[$i]}"); done
    [ ${#slots[@]} -gt 0 ] || continue
    fuzz_slot "$end" "$reports" "${slots[@]}" &
    pids+=($!)
  done
  wait "${pids[@]}"
  while read -r word name seconds; do
    reported=$((reported + 1))
    if [ "$word" = ok ]; then
      passed=$((passed + 1))
    else
      failed=$((failed + 1))
      bad+=("$name")
    fi
    seconds=${seconds%s}
    [ -n "$least" ] && [ "$least" -le "$seconds" ] || least=$seconds
    [ -n "$most" ] && [ "$most" -ge "$seconds" ] || most=$seconds
  done <"$reports"
  rm -f "$reports"
  # A target that never reported (its slot died) is a failure.
  i=$((${#targets[@]} - reported))
  [ "$i" -le 0 ] || {
    failed=$((failed + i))
    bad+=("$i unreported")
  }
  if [ ${#bad[@]} -eq 0 ]; then
    stage_result fuzz ok "${#targets[@]} targets, ${least}-${most}s each"
  else
    stage_result fuzz FAILED "${#bad[@]} of ${#targets[@]} targets: ${bad[*]} (inputs in build-fuzz/crashes)"
  fi
  stage_done "fuzz runs" "$budget_fuzz_runs" "$why_fuzz_runs"
}
if [ "${SKIP_FUZZ:-0}" != 1 ]; then
  fuzz_stage
else
  stage_result fuzz off "SKIP_FUZZ=1"
fi

# Every stage left its line (a stage that ended without one would read as
# passed); an interop run only when asked.
expected=(deps format main tsan fuzz)
[ "${RUN_INTEROP:-0}" != 1 ] || expected+=(interop)
for stage in "${expected[@]}"; do
  found=0
  for line in "${results[@]}"; do [[ "$line" == "$stage "* || "$line" == "$stage-"* ]] && found=1; done
  [ "$found" -eq 1 ] || stage_failed "$stage" "the stage ended without a result"
done

total=$((SECONDS - run_start))
echo
echo "test.sh: stage times (wall, CPU of what ran, budget of a cold run on two cores)"
printf '  %s\n' "${timings[@]}"
over=""
[ "$total" -le "$total_budget" ] || over="  OVER BUDGET"
echo "test.sh: total $total s, budget $total_budget s (CI's limit 5400 s)$over"
echo "test.sh: disk: $free_at_start MiB free at the start, $(free_mib) MiB at the end"
echo
echo "test.sh: stage results"
printf '  %s\n' "${results[@]}"
echo "tests: $passed passed, $failed failed, $skipped skipped"

# marked_pids: the processes but this script that carry the run's mark, into
# the array marked (builtins only, so the scan itself starts nothing).
marked_pids() {
  local d v
  marked=()
  for d in /proc/[0-9]*; do
    [ "${d#/proc/}" != "$$" ] || continue
    while IFS= read -r -d '' v; do
      if [ "$v" = "DRV_CI_RUN=$DRV_CI_RUN" ]; then
        marked+=("${d#/proc/}")
        break
      fi
    done 2>/dev/null <"$d/environ"
  done
}
# What the run started and left running, after a few seconds for what is
# just ending. Said, not ended: it names the test to mend.
marked=()
for _ in 1 2 3 4 5; do
  marked_pids
  [ ${#marked[@]} -gt 0 ] || break
  sleep 1
done
if [ ${#marked[@]} -eq 0 ]; then
  echo "processes: none this run started is still running"
else
  echo "processes: ${#marked[@]} this run started still running:"
  for pid in "${marked[@]:0:20}"; do
    echo "  $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | cut -c1-150)"
  done
fi
[ "$any_failed" -eq 0 ] && [ "$failed" -eq 0 ]

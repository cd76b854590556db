#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite: the plain build's
# every test, then the AddressSanitizer+UndefinedBehaviorSanitizer build's tests
# (those that do not need the console's address range), then the concurrency
# stress tests under ThreadSanitizer, then a few seconds of every fuzz target
# (their kept regression inputs first). The sanitizer builds build the test
# programs only. Every stage compiles with clang-15 (scripts/env.sh). The
# sanitizer and fuzz builds run at a lower priority beside the stages in
# front of them, so the cores those leave idle (the last links, the last long
# test programs, waits on the display or the GPU) go to compiling; a build's
# output is shown when the command waits for it. Ends
# with what each stage cost (scripts/build-cost.sh): a stage over its budget
# in scripts/cost-budget.txt, or all stages over the total there, is a
# warning. The command fails only when a build or a test fails; CI's own time
# limit bounds its wall time.
#
# KS_BUILD_ROOT puts the three build folders somewhere else than the tree.
set -euo pipefail
# The whole command's wall-clock start (set-up included), for the closing report.
RUN_START=$(date +%s)
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"
ensure_display
BUILD_ROOT="${KS_BUILD_ROOT:-$ROOT}"
# The software Vulkan driver keeps the pipelines it compiles in a disk cache.
# Every run starts with an empty one of its own, as a fresh machine does, so
# that what the tests cost does not depend on earlier runs and the budgets
# measure the worst case; the stages of one run share it.
export MESA_SHADER_CACHE_DIR="$BUILD_ROOT/.mesa-shader-cache"
rm -rf "$MESA_SHADER_CACHE_DIR"

# CPU-seconds (user + system) of every process this shell has waited for,
# into CPU_NOW, and the wall clock into WALL_NOW. `times` must run in the
# shell that waited, not in a $(...) subshell, which sees only its own
# children. Every stage runs in a ( ... ) subshell of its own (`stage`), so
# its figure holds its own processes only, also while another stage's build
# runs beside it.
COST_TIMES="$(mktemp)"
# Builds running beside a stage: stopped with all they started when the
# command ends early.
BACKGROUND_PIDS=()
kill_tree() {
    local child
    for child in $(pgrep -P "$1" || true); do kill_tree "$child"; done
    kill "$1" 2>/dev/null || true
}
trap 'rm -f "$COST_TIMES" "$COST_TIMES".*
      for pid in "${BACKGROUND_PIDS[@]}"; do kill_tree "$pid"; done
      if [ -n "${KS_XVFB_PID:-}" ]; then kill "$KS_XVFB_PID" 2>/dev/null || true; fi' EXIT
read_cpu() {
    # A file of each shell's own: a stage and the build beside it read
    # theirs at the same time.
    local COST_TIMES="$COST_TIMES.$BASHPID"
    times >"$COST_TIMES"
    WALL_NOW=$(date +%s)
    CPU_NOW=$(tail -n1 "$COST_TIMES" | awk '{
        total = 0
        for (i = 1; i <= 2; i++) { split($i, p, "m"); total += p[1] * 60 + p[2] }
        printf "%.1f", total }')
}
# stage_cost <build-dir> <build|test>: records the CPU time and the wall
# time since the last read_cpu in the folder's ks-cost.txt.
stage_cost() {
    local start="$CPU_NOW" wall_start="$WALL_NOW"
    read_cpu
    if [ "$2" = "build" ]; then
        printf 'cache %s\n' "$([ -n "${CCACHE_DISABLE:-}" ] && echo off || echo on)" >"$1/ks-cost.txt"
    fi
    awk -v what="$2" -v a="$start" -v b="$CPU_NOW" 'BEGIN {printf "%s %.1f\n", what, b - a}' >>"$1/ks-cost.txt"
    printf '%s-wall %d\n' "$2" $((WALL_NOW - wall_start)) >>"$1/ks-cost.txt"
}

# run_tests <build-dir> [ctest args...]: the folder's tests, each program's
# CPU-seconds recorded in its ks-test-cost.txt (scripts/run-test.sh).
run_tests() {
    local dir="$1"; shift
    rm -f "$dir/ks-test-cost.txt"
    KS_TEST_COST_LOG="$dir/ks-test-cost.txt" ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@"
}

# stage <build-dir> <build|test> <command...>: runs the command in a
# subshell and records what it cost in the folder's ks-cost.txt.
stage() {
    local dir="$1" what="$2"; shift 2
    (
        read_cpu
        "$@"
        stage_cost "$dir" "$what"
    )
}

# build_beside <niceness> <build-dir> <command...>: starts the command at a
# lower priority, its output kept in <build-dir>.log until finish_beside
# shows it. Sets BESIDE_PID.
build_beside() {
    local niceness="$1" dir="$2"; shift 2
    mkdir -p "$dir"
    (
        renice -n "$niceness" -p "$BASHPID" >/dev/null
        "$@"
    ) >"$dir.log" 2>&1 &
    BESIDE_PID=$!
    BACKGROUND_PIDS+=("$BESIDE_PID")
}

# finish_beside <build-dir> <pid>: waits for a build started by build_beside
# and shows its output; fails the command when the build failed.
finish_beside() {
    local dir="$1" pid="$2" status=0
    wait "$pid" || status=$?
    cat "$dir.log"
    rm -f "$dir.log"
    if [ "$status" -ne 0 ]; then
        echo "build in $dir failed (exit $status)" >&2
        exit "$status"
    fi
}

build_asan() {
    read_cpu
    configure_and_build "$BUILD_ROOT/build-asan" -DKS_SANITIZE=address -DKS_BUILD_BENCH=OFF -- ks_tests
    stage_cost "$BUILD_ROOT/build-asan" build
}
# The ThreadSanitizer build, then the fuzz build: one at a time, so the
# stage beside them meets one build's compilers.
build_tsan_and_fuzz() {
    read_cpu
    configure_and_build "$BUILD_ROOT/build-tsan" -DKS_SANITIZE=thread -DKS_BUILD_BENCH=OFF -- ks_stress_tests
    stage_cost "$BUILD_ROOT/build-tsan" build
    read_cpu
    mkdir -p "$BUILD_ROOT/build-fuzz"
    KS_FUZZ_BUILD_ONLY=1 bash "$ROOT/scripts/fuzz.sh"
    stage_cost "$BUILD_ROOT/build-fuzz" build
}

# Priorities: the stage in front (0) before the next stage's build (10)
# before the builds after it (19).
echo "== plain build (the ASan+UBSan build beside it) =="
build_beside 10 "$BUILD_ROOT/build-asan" build_asan
ASAN_BUILD_PID=$BESIDE_PID
stage "$BUILD_ROOT/build" build configure_and_build "$BUILD_ROOT/build"

echo "== plain tests =="
stage "$BUILD_ROOT/build" test run_tests "$BUILD_ROOT/build" --timeout 900

echo "== ASan+UBSan build (the ThreadSanitizer and fuzz builds beside it) =="
build_beside 19 "$BUILD_ROOT/build-tsan" build_tsan_and_fuzz
LATER_BUILDS_PID=$BESIDE_PID
finish_beside "$BUILD_ROOT/build-asan" "$ASAN_BUILD_PID"

echo "== ASan+UBSan tests =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    stage "$BUILD_ROOT/build-asan" test run_tests "$BUILD_ROOT/build-asan" --timeout 1500

echo "== ThreadSanitizer and fuzz builds =="
finish_beside "$BUILD_ROOT/build-tsan" "$LATER_BUILDS_PID"

echo "== ThreadSanitizer tests (stress tests) =="
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    stage "$BUILD_ROOT/build-tsan" test run_tests "$BUILD_ROOT/build-tsan" --timeout 1500 -L stress

echo "== fuzz smoke run (clang, libFuzzer) =="
stage "$BUILD_ROOT/build-fuzz" test bash "$ROOT/scripts/fuzz.sh" "${KS_FUZZ_SMOKE_SECONDS:-3}"

echo "== cost =="
KS_RUN_WALL=$(($(date +%s) - RUN_START)) KS_BUILD_ROOT="$BUILD_ROOT" bash "$ROOT/scripts/build-cost.sh" --check

#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite: the plain build's
# every test, then the AddressSanitizer+UndefinedBehaviorSanitizer build's tests
# (those that do not need the console's address range), then the concurrency
# stress tests under ThreadSanitizer, then a few seconds of every fuzz target
# (their kept regression inputs first). The sanitizer builds build the test
# programs only. Every stage compiles with clang-15 (scripts/env.sh). Ends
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
# into CPU_NOW, and the wall clock into WALL_NOW. `times` must run in this
# shell, not in a $(...) subshell, which sees only its own children.
COST_TIMES="$(mktemp)"
trap 'rm -f "$COST_TIMES"; if [ -n "${KS_XVFB_PID:-}" ]; then kill "$KS_XVFB_PID" 2>/dev/null || true; fi' EXIT
read_cpu() {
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

echo "== plain build =="
read_cpu
configure_and_build "$BUILD_ROOT/build"
stage_cost "$BUILD_ROOT/build" build
read_cpu
run_tests "$BUILD_ROOT/build" --timeout 900
stage_cost "$BUILD_ROOT/build" test

echo "== ASan+UBSan build =="
read_cpu
configure_and_build "$BUILD_ROOT/build-asan" -DKS_SANITIZE=address -DKS_BUILD_BENCH=OFF -- ks_tests
stage_cost "$BUILD_ROOT/build-asan" build
read_cpu
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_tests "$BUILD_ROOT/build-asan" --timeout 1500
stage_cost "$BUILD_ROOT/build-asan" test

echo "== ThreadSanitizer build (stress tests) =="
read_cpu
configure_and_build "$BUILD_ROOT/build-tsan" -DKS_SANITIZE=thread -DKS_BUILD_BENCH=OFF -- ks_stress_tests
stage_cost "$BUILD_ROOT/build-tsan" build
read_cpu
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    run_tests "$BUILD_ROOT/build-tsan" --timeout 1500 -L stress
stage_cost "$BUILD_ROOT/build-tsan" test

echo "== fuzz smoke run (clang, libFuzzer) =="
read_cpu
KS_FUZZ_BUILD_ONLY=1 bash "$ROOT/scripts/fuzz.sh"
stage_cost "$BUILD_ROOT/build-fuzz" build
read_cpu
bash "$ROOT/scripts/fuzz.sh" "${KS_FUZZ_SMOKE_SECONDS:-3}"
stage_cost "$BUILD_ROOT/build-fuzz" test

echo "== cost =="
KS_RUN_WALL=$(($(date +%s) - RUN_START)) KS_BUILD_ROOT="$BUILD_ROOT" bash "$ROOT/scripts/build-cost.sh" --check

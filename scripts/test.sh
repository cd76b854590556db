#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite: the plain build's
# every test, then the AddressSanitizer+UndefinedBehaviorSanitizer build's tests
# (those that do not need the console's address range), then the concurrency
# stress tests under ThreadSanitizer.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"
ensure_display

echo "== plain build =="
configure_and_build "$ROOT/build"
ctest --test-dir "$ROOT/build" --output-on-failure -j "$JOBS" --timeout 300

echo "== ASan+UBSan build =="
configure_and_build "$ROOT/build-asan" -DKS_SANITIZE=address -DKS_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$ROOT/build-asan" --output-on-failure -j "$JOBS" --timeout 600

echo "== ThreadSanitizer build (stress tests) =="
configure_and_build "$ROOT/build-tsan" -DKS_SANITIZE=thread -DKS_BUILD_BENCH=OFF -- ks_stress_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir "$ROOT/build-tsan" --output-on-failure -j "$JOBS" --timeout 600 -L stress

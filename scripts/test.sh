#!/usr/bin/env bash
# Sets up the machine, builds, and runs the whole test suite: the plain build's
# every test, then the AddressSanitizer+UndefinedBehaviorSanitizer build's tests
# (those that do not need the console's address range).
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

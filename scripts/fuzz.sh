#!/usr/bin/env bash
# Builds the fuzz targets (clang-15, libFuzzer with ASan+UBSan) and runs each
# for a while; prints per target its executions, coverage and findings.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# Each target starts from the seed corpus that make_fuzz_seeds writes (built
# by the plain build), from its committed seeds (fuzz/seeds/<target>/: real
# compiler output kept in the repository) and from its kept regression inputs
# (fuzz/regressions/<target>/, replayed first). New inputs go to a work
# corpus under the fuzz build folder, kept between runs. A finding (crash,
# sanitizer report, leak, hang, memory past the limit) is written to
# <fuzz build>/findings/<target>/ and makes the script fail.
#
# KS_FUZZ_BUILD_ONLY=1: build the targets and write the seeds, run nothing.
# KS_FUZZ_PARALLEL: targets run at once (default 2). KS_FUZZ_RSS_MB: memory
# limit of one target (default 1024: the sanitizer's quarantine counts); KS_FUZZ_MALLOC_MB: the largest single
# allocation (default 256 MiB), so a reader that allocates what its input does
# not justify is a finding. KS_BUILD_ROOT as in scripts/test.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
cd "$ROOT"
SECONDS_EACH="${1:-180}"
shift || true
BUILD_ROOT="${KS_BUILD_ROOT:-$ROOT}"
FUZZ_BUILD="$BUILD_ROOT/build-fuzz"
PLAIN_BUILD="$BUILD_ROOT/build"
PARALLEL="${KS_FUZZ_PARALLEL:-2}"
RSS_MB="${KS_FUZZ_RSS_MB:-1024}"
MALLOC_MB="${KS_FUZZ_MALLOC_MB:-256}"

CC=clang-15 CXX=clang++-15 cmake -S "$ROOT" -B "$FUZZ_BUILD" -G Ninja -DKS_DEPS_DIR="$KS_DEPS_DIR" \
    -DKS_FUZZ=ON -DKS_BUILD_TESTS=OFF -DKS_BUILD_BENCH=OFF >/dev/null
cmake --build "$FUZZ_BUILD" -j "$JOBS" --target ks_fuzz_targets

# Seeds from the plain build's writer (built when missing).
cmake --build "$PLAIN_BUILD" -j "$JOBS" --target make_fuzz_seeds >/dev/null
SEEDS="$FUZZ_BUILD/seeds"
rm -rf "$SEEDS"
"$PLAIN_BUILD/fuzz/seeds/make_fuzz_seeds" "$SEEDS"
[ -z "${KS_FUZZ_BUILD_ONLY:-}" ] || exit 0

if [ $# -gt 0 ]; then
    TARGETS=("$@")
else
    mapfile -t TARGETS < <(find "$FUZZ_BUILD/fuzz/targets" -maxdepth 1 -type f -name '*_fuzzer' -executable \
        -printf '%f\n' | sort)
fi

# run_target <name>: one run in a folder of its own, where libFuzzer's job
# writes its log (fuzz-0.log).
run_target() {
    local name="$1"
    local work="$FUZZ_BUILD/corpus/$name" findings="$FUZZ_BUILD/findings/$name"
    local regressions="$ROOT/fuzz/regressions/$name" run="$FUZZ_BUILD/runs/$name"
    rm -rf "$run"
    mkdir -p "$work" "$findings" "$SEEDS/$name" "$run"
    cd "$run"
    # The readers that take paths work in a scratch folder in memory when
    # there is one.
    [ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
    local dirs=("$work" "$SEEDS/$name")
    [ -d "$ROOT/fuzz/seeds/$name" ] && dirs+=("$ROOT/fuzz/seeds/$name")
    [ -d "$regressions" ] && dirs+=("$regressions")
    # Standard output and error of the readers are closed (-close_fd_mask=3):
    # their report lines would cost more than the reading. libFuzzer and the
    # sanitizers keep their own copy of standard error for findings.
    "$FUZZ_BUILD/fuzz/targets/$name" -max_total_time="$SECONDS_EACH" -timeout=10 \
        -rss_limit_mb="$RSS_MB" -malloc_limit_mb="$MALLOC_MB" -jobs=1 -workers=1 \
        -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$findings/" "${dirs[@]}" \
        >"$run/driver.log" 2>&1
}
export -f run_target
export FUZZ_BUILD SEEDS ROOT SECONDS_EACH RSS_MB MALLOC_MB

status=0
printf '%s\n' "${TARGETS[@]}" | xargs -P "$PARALLEL" -I{} bash -c 'run_target {} || true'
printf '%-26s %10s %8s %8s %9s %s\n' target seconds execs coverage features findings
for name in "${TARGETS[@]}"; do
    log="$FUZZ_BUILD/runs/$name/fuzz-0.log"
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
    took=$(sed -n 's/^stat::.*//; s/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$log" | tail -n1)
    cov=$(grep -Eo 'cov: [0-9]+' "$log" | tail -n1 | cut -d' ' -f2)
    ft=$(grep -Eo 'ft: [0-9]+' "$log" | tail -n1 | cut -d' ' -f2)
    found=$(find "$FUZZ_BUILD/findings/$name" -type f | wc -l)
    if grep -q '^==[0-9]*==ERROR\|^SUMMARY: \|deadly signal\|ALARM: working on the last Unit' "$log"; then
        found=$((found > 0 ? found : 1))
    fi
    printf '%-26s %10s %8s %8s %9s %s\n' "$name" "${took:-?}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$found"
    [ "$found" = 0 ] || status=1
done
[ "$status" = 0 ] || echo "findings: see $FUZZ_BUILD/findings and $FUZZ_BUILD/runs" >&2
exit "$status"

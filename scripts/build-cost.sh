#!/usr/bin/env bash
# What the test command's stages cost, so that a rise in build time is seen
# when it happens.
#
#   scripts/build-cost.sh [build-dir...]   report on the last run (default:
#                                          the test command's four folders)
#   scripts/build-cost.sh --cold           run the test command cold (no
#                                          compiler cache, fresh build folders
#                                          under a temporary folder), then report
#
# Per stage: the CPU-seconds (user + system, of every process the stage ran)
# of its build and of its tests, as scripts/test.sh records them in
# <build-dir>/ks-cost.txt; the build log's summed step time (wall-clock per
# step, from .ninja_log: on a loaded machine it runs above the CPU time) and
# its costliest steps.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = "--cold" ]; then
    cold_root="$(mktemp -d "${TMPDIR:-/tmp}/ks-cold.XXXXXX")"
    echo "cold run in $cold_root (compiler cache off)"
    CCACHE_DISABLE=1 KS_BUILD_ROOT="$cold_root" bash "$ROOT/scripts/test.sh"
    exit 0
fi

dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
    base="${KS_BUILD_ROOT:-$ROOT}"
    dirs=("$base/build" "$base/build-asan" "$base/build-tsan" "$base/build-fuzz")
fi
top="${KS_COST_TOP:-5}"

total_build=0 total_test=0
for dir in "${dirs[@]}"; do
    [ -d "$dir" ] || continue
    build=$(awk '$1 == "build" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    tests=$(awk '$1 == "test" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    cache=$(awk '$1 == "cache" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    printf '%s: build %s CPU-s, tests %s CPU-s (compiler cache %s)\n' \
        "$(basename "$dir")" "${build:-?}" "${tests:-?}" "${cache:-?}"
    total_build=$(awk -v a="$total_build" -v b="${build:-0}" 'BEGIN {printf "%.1f", a + b}')
    total_test=$(awk -v a="$total_test" -v b="${tests:-0}" 'BEGIN {printf "%.1f", a + b}')
    if [ -f "$dir/.ninja_log" ]; then
        # The log appends one line per step and run; the last line of each
        # output is its last build. Outputs the build no longer has are left out.
        ninja -C "$dir" -t targets all 2>/dev/null | sed 's/: [^:]*$//' >"$dir/.ks-outputs" || true
        awk -v top="$top" '
            FNR == NR { current[$0] = 1; next }
            /^#/ { next }
            ($4 in current) { time[$4] = ($2 - $1) / 1000.0 }
            END {
                n = 0; sum = 0
                for (out in time) { sum += time[out]; n++ }
                printf "  build log: %d steps, %.1f s summed step time; costliest:\n", n, sum
                for (i = 0; i < top; i++) {
                    best = ""; for (out in time) if (best == "" || time[out] > time[best]) best = out
                    if (best == "") break
                    printf "    %7.1f s  %s\n", time[best], best
                    delete time[best]
                }
            }' "$dir/.ks-outputs" "$dir/.ninja_log"
        rm -f "$dir/.ks-outputs"
    fi
done
printf 'total: build %s CPU-s, tests %s CPU-s\n' "$total_build" "$total_test"

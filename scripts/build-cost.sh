#!/usr/bin/env bash
# What the test command's stages cost, so that a rise in build or test time is
# seen when it happens.
#
#   scripts/build-cost.sh [build-dir...]   report on the last run (default:
#                                          the test command's four folders)
#   scripts/build-cost.sh --check [dirs]   report, and warn of each stage
#                                          over its budget in
#                                          scripts/cost-budget.txt and of all
#                                          stages together over its total
#   scripts/build-cost.sh --cold           run the test command cold (no
#                                          compiler cache, fresh build folders
#                                          under a temporary folder), then report
#
# Per stage: the CPU-seconds (user + system, of every process the stage ran)
# of its build and of its tests, and their wall time, as scripts/test.sh
# records them in <build-dir>/ks-cost.txt; the test cases run, passed, skipped and failed
# (GoogleTest's own summaries in ctest's log); the costliest test programs by
# CPU-seconds (scripts/run-test.sh records each run in
# <build-dir>/ks-test-cost.txt); the build log's summed step time (wall-clock
# per step, from .ninja_log: on a loaded machine it runs above the CPU time)
# and its costliest steps. KS_COST_TOP sets how many of each are listed.
#
# The last lines are the stage table: each stage's build and test
# CPU-seconds against its budget, their sum against the total budget, and
# the wall time that sum means on 2 cores (all CPU-seconds over 2), next to
# the measured wall time (KS_RUN_WALL seconds, which scripts/test.sh passes,
# or the stages' recorded wall times added up). A stage over its budget, all
# stages over the total, or stage budgets adding up to more than the total,
# is a warning line above the table, never a failure: a busy machine can
# double a stage's CPU-seconds, and the command fails only when a build or
# a test fails (CI's own time limit bounds its wall time). --check is the
# test command's call: the same report, its warnings on standard error too.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

if [ "${1:-}" = "--cold" ]; then
    cold_root="$(mktemp -d "${TMPDIR:-/tmp}/ks-cold.XXXXXX")"
    echo "cold run in $cold_root (compiler cache off)"
    CCACHE_DISABLE=1 KS_BUILD_ROOT="$cold_root" bash "$ROOT/scripts/test.sh"
    exit 0
fi
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi

dirs=("$@")
if [ ${#dirs[@]} -eq 0 ]; then
    base="${KS_BUILD_ROOT:-$ROOT}"
    dirs=("$base/build" "$base/build-asan" "$base/build-tsan" "$base/build-fuzz")
fi
top="${KS_COST_TOP:-8}"
budget_file="$ROOT/scripts/cost-budget.txt"

# budget <stage> <build|test>: the stage's limit in CPU-seconds, empty if none.
budget() {
    awk -v stage="$1" -v what="$2" '$1 == stage && $2 == what {print $3}' "$budget_file"
}

total_build=0 total_test=0 total_wall=0 warnings=() table=()
for dir in "${dirs[@]}"; do
    [ -d "$dir" ] || continue
    stage="$(basename "$dir")"
    build=$(awk '$1 == "build" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    tests=$(awk '$1 == "test" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    cache=$(awk '$1 == "cache" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    build_wall=$(awk '$1 == "build-wall" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    test_wall=$(awk '$1 == "test-wall" {print $2}' "$dir/ks-cost.txt" 2>/dev/null || true)
    printf '%s: build %s CPU-s, tests %s CPU-s (compiler cache %s)\n' \
        "$stage" "${build:-?}" "${tests:-?}" "${cache:-?}"
    total_wall=$((total_wall + ${build_wall:-0} + ${test_wall:-0}))
    table+=("$(printf '%-12s %8s %8s %8s %8s %7s' "$stage" "${build:-?}" "$(budget "$stage" build)" \
        "${tests:-?}" "$(budget "$stage" test)" \
        "$(awk -v a="${build_wall:-0}" -v b="${test_wall:-0}" 'BEGIN {printf "%.1f", (a + b) / 60}')")")
    total_build=$(awk -v a="$total_build" -v b="${build:-0}" 'BEGIN {printf "%.1f", a + b}')
    total_test=$(awk -v a="$total_test" -v b="${tests:-0}" 'BEGIN {printf "%.1f", a + b}')
    for what in build test; do
        limit="$(budget "$stage" "$what")"
        value="$([ "$what" = build ] && echo "${build:-}" || echo "${tests:-}")"
        if [ -n "$limit" ] && [ -n "$value" ] && awk -v v="$value" -v l="$limit" 'BEGIN {exit !(v > l)}'; then
            warnings+=("$stage $what: $value CPU-s, over its budget $limit")
        fi
    done

    # GoogleTest prints one summary per process: counting its lines counts
    # the cases whether a program ran whole or one case per process.
    log="$dir/Testing/Temporary/LastTest.log"
    if [ -f "$log" ]; then
        awk '
            /^\[==========\] [0-9]+ tests? from .* ran/ { ran += $2 }
            /^\[  PASSED  \] [0-9]+ tests?/ { passed += $4 }
            /^\[  SKIPPED \] [0-9]+ tests?/ { skipped += $4 }
            /^\[  FAILED  \] [0-9]+ tests?,/ { failed += $4 }
            END { printf "  test cases: %d run, %d passed, %d skipped, %d failed\n", ran, passed, skipped, failed }' "$log"
    fi
    if [ -s "$dir/ks-test-cost.txt" ]; then
        awk -v top="$top" '
            { split($2, name, ":"); cost[name[1]] += $1; sum += $1; if (!(name[1] in runs)) n++; runs[name[1]]++ }
            END {
                printf "  test programs: %d, %.1f CPU-s recorded; costliest:\n", n, sum
                for (i = 0; i < top; i++) {
                    best = ""; for (p in cost) if (best == "" || cost[p] > cost[best]) best = p
                    if (best == "") break
                    printf "    %7.1f CPU-s  %s (%d run%s)\n", cost[best], best, runs[best], runs[best] == 1 ? "" : "s"
                    delete cost[best]
                }
            }' "$dir/ks-test-cost.txt"
    fi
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
# The budget file adds up: its stages' budgets may not exceed its total.
stage_budgets=$(awk '$1 != "total" && $1 !~ /^#/ && NF >= 3 {sum += $3} END {printf "%d", sum}' "$budget_file")
total_budget="$(budget total all)"
if [ -n "$total_budget" ] && [ "$stage_budgets" -gt "$total_budget" ]; then
    warnings+=("the stages' budgets add up to $stage_budgets CPU-s, more than the total budget $total_budget")
fi
total_all=$(awk -v a="$total_build" -v b="$total_test" 'BEGIN {printf "%.1f", a + b}')
if [ -n "$total_budget" ] && awk -v v="$total_all" -v l="$total_budget" 'BEGIN {exit !(v > l)}'; then
    warnings+=("all stages: $total_all CPU-s, over the total budget $total_budget")
fi
wall="${KS_RUN_WALL:-$total_wall}"
echo
if [ ${#warnings[@]} -gt 0 ]; then
    printf 'warning: %s\n' "${warnings[@]}"
    if [ "$check" = 1 ]; then
        printf 'warning: %s\n' "${warnings[@]}" >&2
    fi
fi
echo "cost per stage (CPU-seconds, user + system; budgets from $(basename "$budget_file")):"
printf '%-12s %8s %8s %8s %8s %7s\n' stage build budget tests budget "wall min"
printf '%s\n' "${table[@]}"
printf 'total: build %s + tests %s = %s CPU-s, budget %s (stages budgeted %s)\n' \
    "$total_build" "$total_test" "$total_all" "${total_budget:-none}" "$stage_budgets"
awk -v cpu="$total_all" -v wall="$wall" -v cores="$(nproc)" -v limit="${total_budget:-0}" 'BEGIN {
    printf "wall time: projected on 2 cores %.1f min (%.0f CPU-s / 2)", cpu / 2 / 60, cpu
    if (limit > 0) printf ", aim %.1f min", limit / 2 / 60
    printf "; measured %.1f min on %d cores\n", wall / 60, cores }'
# The figures warn; they never fail the command (see the top).
exit 0

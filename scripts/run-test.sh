#!/usr/bin/env bash
# Runs one test command (ctest calls every test program through it) and, when
# KS_TEST_COST_LOG names a file, appends a line with the CPU-seconds (user +
# system, of the program and everything it started) and the test's name:
#
#   <cpu-seconds> <program>[:<gtest filter>]
#
# scripts/build-cost.sh sums the lines per program and lists the costliest.
"$@"
rc=$?
if [ -n "${KS_TEST_COST_LOG:-}" ]; then
    # Fields 16 and 17 of this shell's stat: the user and system clock ticks
    # of the children it has waited for.
    read -r -a stat </proc/$$/stat
    ticks=$(getconf CLK_TCK)
    name="$(basename "$1")"
    for arg in "${@:2}"; do
        case "$arg" in --gtest_filter=*) name="$name:${arg#--gtest_filter=}" ;; esac
    done
    printf '%.2f %s\n' "$(((stat[15] + stat[16]) * 100 / ticks))e-2" "$name" >>"$KS_TEST_COST_LOG"
fi
exit $rc

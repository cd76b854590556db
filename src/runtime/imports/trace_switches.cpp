/*
 * Reads the trace switches from the environment and keeps each answer, so later changes to a
 * variable have no effect.
 */
#include "runtime/imports/trace_switches.h"

#include <cstdlib>

namespace dovo4::runtime {

bool read_trace_switch(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    // Only an unset variable falls back: KS_TRACE_GPU=0 keeps tracing off even with
    // DH_TRACE_GPU=1.
    if (!value && fallback) value = std::getenv(fallback);
    return value && value[0] == '1';
}

bool trace_resolve_on() {
    static const bool on = read_trace_switch("KS_TRACE_RESOLVE", "DH_TRACE_RESOLVE");
    return on;
}

bool trace_gpu_on() {
    static const bool on = read_trace_switch("KS_TRACE_GPU", "DH_TRACE_GPU");
    return on;
}

bool trace_stub_on() {
    static const bool on = read_trace_switch("KS_TRACE_STUB", "DH_TRACE_STUB");
    return on;
}

} // namespace dovo4::runtime

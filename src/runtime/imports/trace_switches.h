#pragma once
// The trace switches of import binding, read once on first use: a switch is
// on when its KS_ variable (or, when that is unset, its DH_ variable) begins
// with "1".

namespace dovo4::runtime {

bool trace_resolve_on();
bool trace_gpu_on();
bool trace_stub_on();

// The test itself, for a given variable pair (no caching).
bool read_trace_switch(const char* name, const char* fallback);

} // namespace dovo4::runtime

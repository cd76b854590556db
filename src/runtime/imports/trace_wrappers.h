#pragma once
// Tracing wrappers for GPU library functions (KS_TRACE_GPU): each calls the
// GPU library's function with the same arguments and prints its result.

namespace dovo4::runtime {

// The wrapper of a function of the trace table, or null.
void* trace_wrap(const char* function);

} // namespace dovo4::runtime

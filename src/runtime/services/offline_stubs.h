#pragma once
// Fixed-result stubs for imports an offline console answers without work.
// With KS_TRACE_STUB beginning with "1", each call (but stub_free's) prints
// "KS stub <name> from guest <return address>", 2000 lines at most in all.

#include <cstdint>

namespace dovo4::runtime::services {

inline constexpr uint64_t kStubTraceLimit = 2000;
inline constexpr int32_t kSaveDialogInvalidArgument = static_cast<int32_t>(0x80B8000D);

#define KS_OFFLINE_STUB(name, type, result, guest_errno) type name();
#include "runtime/services/offline_stubs.def"
#undef KS_OFFLINE_STUB
void stub_void();
void stub_free();
int32_t savedlg_getresult(void* result);

// Calls counted per stub (in the order of the host-function table).
uint64_t stub_calls(const char* name);
// Trace lines printed so far.
uint64_t stub_trace_lines();

}  // namespace dovo4::runtime::services

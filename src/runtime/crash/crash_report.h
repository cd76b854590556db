#pragma once
// Fault handling of the runtime: recovery of armed host accesses to guest
// memory, and the crash report (dovo4_crash.log, exit code 3) for every fault
// nobody handles.

#include "platform/fault_dispatcher.h"

namespace dovo4::runtime::crash {

inline constexpr int kCrashExitCode = 3;
inline constexpr const char* kCrashLogName = "dovo4_crash.log";

// Adds the recovery handler to the process's fault dispatcher and makes the
// crash report its last resort. Idempotent.
void install_fault_handling();

// Names the calling thread in the report's headline; without a source the
// process's first thread is "main" and others go by their host name.
using ThreadNameSource = const char* (*)();
void set_thread_name_source(ThreadNameSource source);

// The recovery handler: an access violation below 1 TiB on a thread with an
// armed recovery point resumes in that point's jump buffer (once).
ks::platform::FaultResult recover_armed_access(ks::platform::FaultContext& ctx, void* user);

// The GPU library's fault entry (1 handled, 0 not) and guest-write dump, as
// the library exports them.
using GpuFaultHandler = int (*)(void* exception_information, void* fault_address);
using GpuWriteDump = void (*)(void* exception_information);
// From the GPU library's start on: access violations go to `handler` before
// recovery and the report; the report calls `dump`. Null turns both off.
void enable_gpu_fault_handling(GpuFaultHandler handler, GpuWriteDump dump);
bool gpu_enabled();
ks::platform::FaultResult offer_to_gpu(ks::platform::FaultContext& ctx, void* user);
void dump_gpu_guest_writes(ks::platform::FaultContext& ctx);

// The crash report. Only the first crashing thread reports; others park.
// Ends the process with exit code 3.
[[noreturn]] void fatal_exception(ks::platform::FaultContext& ctx);

} // namespace dovo4::runtime::crash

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

// The crash report. Only the first crashing thread reports; others park.
// Ends the process with exit code 3.
[[noreturn]] void fatal_exception(ks::platform::FaultContext& ctx);

} // namespace dovo4::runtime::crash

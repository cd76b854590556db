// Queries on a host fault context. The context handed to the GPU side's fault
// handlers is the host layer's ks::platform::FaultContext (passed as void*).
#pragma once

#include "gpu/shim/types.h"

namespace Common {

/// The instruction address of the faulting thread's saved context (the
/// recorded one for a context without saved registers).
u64 GetRip(void* context);

/// True when the access violation was a write; reads and execution faults are false.
bool IsWriteError(void* context);

/// True when the access violation was an instruction fetch.
bool IsExecuteError(void* context);

} // namespace Common

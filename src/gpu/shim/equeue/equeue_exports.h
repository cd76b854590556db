// The event-queue functions as rows for the HLE symbol table; the GPU
// library's registration adds each under the NID of its symbol name, module
// "libkernel".
#pragma once

#include <span>

namespace Libraries::Kernel {

struct EqueueExport {
    const char* symbol;  // the name whose NID keys the row
    const char* library; // "libkernel", or "libScePosix" for kqueue and kevent
    const void* function;
};

/// The 17 rows of equeue_exports.def.
std::span<const EqueueExport> EventQueueExports();

} // namespace Libraries::Kernel

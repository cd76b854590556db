// The kernel registration answers every event-queue import by the NID of its
// name, kqueue and kevent under their FreeBSD names.
#include <gtest/gtest.h>

#include <string>

#include "common/nid.h"
#include "gpu/gpu_library.h"
#include "gpu/hle_symbols.h"
#include "gpu/shim/equeue/equeue_functions.h"

namespace {

using namespace Libraries::Kernel;

// Registers the kernel functions and checks that looking up each listed import returns the address
// of the matching function. The symbol table is shared by the process, so it is cleared before the
// registration, to keep entries of other tests out of the count, and again at the end.
TEST(EqueueSymbols, KernelRegistrationAnswersEveryEventQueueImport) {
    Core::Loader::HleSymbols().Clear();
    dhgpu_register_kernel();
    const struct {
        const char* name;
        const void* function;
    } rows[] = {
        {"kqueue", reinterpret_cast<const void*>(&posix_kqueue)},
        {"kevent", reinterpret_cast<const void*>(&posix_kevent)},
        {"sceKernelCreateEqueue", reinterpret_cast<const void*>(&sceKernelCreateEqueue)},
        {"sceKernelDeleteEqueue", reinterpret_cast<const void*>(&sceKernelDeleteEqueue)},
        {"sceKernelWaitEqueue", reinterpret_cast<const void*>(&sceKernelWaitEqueue)},
        {"sceKernelAddUserEvent", reinterpret_cast<const void*>(&sceKernelAddUserEvent)},
        {"sceKernelAddUserEventEdge", reinterpret_cast<const void*>(&sceKernelAddUserEventEdge)},
        {"sceKernelTriggerUserEvent", reinterpret_cast<const void*>(&sceKernelTriggerUserEvent)},
        {"sceKernelDeleteUserEvent", reinterpret_cast<const void*>(&sceKernelDeleteUserEvent)},
        {"sceKernelAddTimerEvent", reinterpret_cast<const void*>(&sceKernelAddTimerEvent)},
        {"sceKernelDeleteTimerEvent", reinterpret_cast<const void*>(&sceKernelDeleteTimerEvent)},
        {"sceKernelAddHRTimerEvent", reinterpret_cast<const void*>(&sceKernelAddHRTimerEvent)},
        {"sceKernelDeleteHRTimerEvent", reinterpret_cast<const void*>(&sceKernelDeleteHRTimerEvent)},
        {"sceKernelGetEventId", reinterpret_cast<const void*>(&sceKernelGetEventId)},
        {"sceKernelGetEventFilter", reinterpret_cast<const void*>(&sceKernelGetEventFilter)},
        {"sceKernelGetEventData", reinterpret_cast<const void*>(&sceKernelGetEventData)},
        {"sceKernelGetEventUserData", reinterpret_cast<const void*>(&sceKernelGetEventUserData)},
    };
    // The loop below would notice a missing or wrong entry but not an additional one. Comparing
    // the counts also fails when a function is registered without a row here.
    EXPECT_EQ(dhgpu_symbol_count(), std::size(rows));
    for (const auto& row : rows) {
        // The lookup key is the NID computed from the plain name followed by a fixed suffix, so
        // the name itself is never passed to the resolver.
        const std::string key = ks::compute_nid(row.name) + "#p#J";
        EXPECT_EQ(dhgpu_resolve(key.c_str()), row.function) << row.name;
    }
    Core::Loader::HleSymbols().Clear();
}

} // namespace

// The resolve chain, with its trace lines (KS_TRACE_RESOLVE).
#include "runtime/imports/resolve_chain.h"

#include <cstdint>
#include <cstdio>

#include "runtime/imports/gpu_symbols.h"
#include "runtime/imports/import_table.h"
#include "runtime/imports/routes.h"
#include "runtime/imports/trace_switches.h"
#include "runtime/imports/trace_wrappers.h"
#include "runtime/registry/registry.h"

using namespace dovo4::runtime;

// The first step that yields an address wins, so the order of the steps decides which provider
// serves an import.
extern "C" void* dovo4_loader_resolve(const char* key, bool is_data) {
    if (!key) return nullptr;
    const bool trace = trace_resolve_on();
    if (void* routed = dovo4_resolve(key)) {
        if (trace) std::fprintf(stderr, "KS resolve %s -> delta %p\n", key, routed);
        return routed;
    }
    // Comes before the forward key and GPU lookups, which would otherwise return the plain
    // function and leave its calls untraced.
    if (trace_gpu_on()) {
        if (const ImportRow* row = find_import(key))
            if (void* wrapper = trace_wrap(row->function)) return wrapper;
    }
    if (const char* stock = dovo4_forward_key(key)) {
        // A stock key that nobody answers is not final; the GPU library is still asked.
        if (void* found = runtime_resolve(stock, is_data)) {
            // Shows only the low 32 bits: 0x7f1234567890 prints as 34567890.
            if (trace)
                std::fprintf(stderr, "KS resolve %s -> stock %lx\n", key,
                             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(found) &
                                                        0xFFFFFFFFu));
            return found;
        }
    }
    // Uses the game's own key, not the stock key.
    void* gpu = gpu_symbol(key);
    if (trace) {
        if (gpu)
            std::fprintf(stderr, "KS resolve %s -> gpu %lx\n", key,
                         static_cast<unsigned long>(reinterpret_cast<uintptr_t>(gpu) & 0xFFFFFFFFu));
        else
            std::fprintf(stderr, "KS resolve %s -> TRAP\n", key);
    }
    return gpu;
}

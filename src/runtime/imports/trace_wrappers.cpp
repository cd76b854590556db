// One wrapper per traced GPU function. A wrapper takes ten 64-bit arguments
// and passes all of them on: six in registers and four from the caller's
// stack area, so any call of 0 to 10 integer arguments arrives unchanged.
#include "runtime/imports/trace_wrappers.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/imports/gpu_symbols.h"
#include "runtime/imports/import_table.h"

namespace dovo4::runtime {
namespace {

// What a traced call returns when its GPU function cannot be found.
constexpr uint32_t kMissingResult = 0x80D11000u;

using Target = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                            uint64_t, uint64_t, uint64_t);

// The enum, the names, the wrappers and the cached targets all follow the order of one list, so a
// Traced value indexes each of them.
enum class Traced : size_t {
#define KS_TRACE(function) function,
#include "runtime/imports/tables/trace_routes.inc"
#undef KS_TRACE
    Count
};

constexpr const char* kTracedNames[] = {
#define KS_TRACE(function) #function,
#include "runtime/imports/tables/trace_routes.inc"
#undef KS_TRACE
};

// Static storage starts out null, which target_of reads as not found yet.
std::atomic<void*> targets[static_cast<size_t>(Traced::Count)];

// The GPU function behind a wrapper: found through the row's game key on the
// first call that succeeds.
Target target_of(Traced which) {
    auto& slot = targets[static_cast<size_t>(which)];
    if (void* known = slot.load(std::memory_order_acquire)) return reinterpret_cast<Target>(known);
    const char* name = kTracedNames[static_cast<size_t>(which)];
    // Searches by name for the index, not the row, because import_game_key takes an index.
    const long index = [&] {
        for (size_t i = 0; i < import_count(); ++i)
            if (std::strcmp(import_row(i).function, name) == 0) return static_cast<long>(i);
        return -1L;
    }();
    if (index < 0) return nullptr;
    void* found = gpu_symbol(import_game_key(static_cast<size_t>(index)).c_str());
    // A failed lookup is not stored, so a later call tries again.
    if (found) slot.store(found, std::memory_order_release);
    return reinterpret_cast<Target>(found);
}

// Each traced function gets its own instance, since a bare function address leaves no other way to
// tell which one was called.
template <Traced which>
uint64_t traced_call(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                     uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9) {
    const char* name = kTracedNames[static_cast<size_t>(which)];
    const Target target = target_of(which);
    if (!target) {
        std::fprintf(stderr, "KS gpu %s: MISSING\n", name);
        return kMissingResult;
    }
    // Keeps the low 32 bits, prints them as signed and returns them zero-extended. A result of
    // 0xffffffff prints as -1 and goes back as 0x00000000ffffffff.
    const auto result = static_cast<int32_t>(target(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9));
    std::fprintf(stderr, "KS gpu %s() = %d\n", name, result);
    return static_cast<uint32_t>(result);
}

// Makes one named function per list entry, whose address kWrappers can hold.
#define KS_TRACE(function)                                                                   \
    uint64_t w_##function(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4,      \
                          uint64_t a5, uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9) {    \
        return traced_call<Traced::function>(a0, a1, a2, a3, a4, a5, a6, a7, a8, a9);           \
    }
#include "runtime/imports/tables/trace_routes.inc"
#undef KS_TRACE

void* const kWrappers[] = {
#define KS_TRACE(function) reinterpret_cast<void*>(&w_##function),
#include "runtime/imports/tables/trace_routes.inc"
#undef KS_TRACE
};

} // namespace

// Null means the function is not traced, and the resolve chain goes on. A wrapper is returned
// without checking that its GPU function exists; that shows at the first call, which then logs
// MISSING.
void* trace_wrap(const char* function) {
    if (!function) return nullptr;
    for (size_t i = 0; i < std::size(kTracedNames); ++i)
        if (std::strcmp(kTracedNames[i], function) == 0) return kWrappers[i];
    return nullptr;
}

} // namespace dovo4::runtime

#pragma once
// The import trap: where every trap stub of an import that nobody provides
// jumps. Its first call reports the import and ends the process (exit 20).

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <functional>
#include <vector>

namespace dovo4::runtime {

struct TrapModule {
    uint64_t base; // image offset
    uint64_t size;
};

// What the report needs to know about the loaded game.
struct ImportTrapContext {
    uint64_t import_count = 0;
    std::function<const char*(uint64_t index)> import_name;
    uint64_t image_base = 0;
    std::vector<TrapModule> modules; // linked modules; 0 is libc.prx
    const std::atomic<bool>* entered = nullptr; // set once the game's entry ran
    // Start-up's error exit, for a trap index outside the table (without
    // one: "ERROR: ..." on standard error and exit code 1).
    std::function<void(const char* message)> fail;
};

void set_import_trap_context(ImportTrapContext context);
ImportTrapContext& trap_context();

// Writes the report of the trap for import `index` (below the import count)
// called from `caller` (a return address) with the guest's first argument,
// to `out`. Does not end the process; `unresolved` does after writing it.
void write_import_trap_report(std::FILE* out, uint32_t index, uint64_t first_argument,
                              uint64_t caller);

} // namespace dovo4::runtime

extern "C" {
// Entered from trap stub `index` with the guest's first argument. Never
// returns.
[[noreturn]] void unresolved(uint32_t index, uint64_t first_argument);
}

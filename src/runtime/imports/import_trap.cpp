// The import trap's report and the exit with code 20.
#include "runtime/imports/import_trap.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/registry/registry.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {

// The one shared context: start-up fills it through set_import_trap_context, and unresolved and
// the report read it. Being a function-local static, it is built on first use. Nothing here locks
// it.
ImportTrapContext& trap_context() {
    static ImportTrapContext context;
    return context;
}

namespace {


const char* const kRule = "================================================================================";

const char* const kBannerMiddle[] = {
    "",
    "  Kestrane strictly targets the official, unmodded PS4 update v1.09",
    "  (Title ID: CUSA55501 / CUSA55502).",
    "",
    "  This failure typically occurs when:",
    "   1. Running base game version 1.00 instead of update 1.09.",
    "   2. Running a modified build where imports, symbols, or PRX dependencies",
    "      were altered, stripped, or corrupted.",
    "",
    "  Modified builds and v1.00 base versions are NOT supported.",
    "  Please use a clean, unmodified official PS4 v1.09 game dump and re-run",
    "  game preparation.",
};

} // namespace

// Replaces the whole context, so a field the caller leaves at its default also loses its earlier
// value.
void set_import_trap_context(ImportTrapContext context) { trap_context() = std::move(context); }

void write_import_trap_report(std::FILE* out, uint32_t index, uint64_t first_argument,
                              uint64_t caller) {
    const ImportTrapContext& context = trap_context();
    const char* key = context.import_name(index);
    const char* symbol = runtime_import_name(key);
    // Turns the return address into an image offset, the unit of the module bases. With image_base
    // 0x400000, a caller of 0x412345 gives 0x12345. A caller below the image wraps to a huge
    // unsigned value.
    const uint64_t offset = caller - context.image_base;
    std::fprintf(out, "STOP: first unsupported PS4 import: %s (index %u)\n", key, index);
    std::fprintf(out, "API: %s\n", symbol);
    std::fprintf(out, "Caller return offset: 0x%llx; first argument: 0x%llx\n",
                 static_cast<unsigned long long>(offset),
                 static_cast<unsigned long long>(first_argument));
    for (size_t m = 0; m < context.modules.size(); ++m) {
        const TrapModule& module = context.modules[m];
        // The base is tested first so that the subtraction cannot wrap, and no sum of base and
        // size can overflow. The end is exclusive: with base 0x1000 and size 0x200, offset 0x11ff
        // is reported as +0x1ff and 0x1200 is skipped.
        if (offset < module.base || offset - module.base >= module.size) continue;
        std::fprintf(out, "Caller in linked module %llu (%s): +0x%llx\n",
                     static_cast<unsigned long long>(m), m == 0 ? "libc.prx" : "system module",
                     static_cast<unsigned long long>(offset - module.base));
    }
    // Pushes the lines above out before runtime_report runs, so they are not left in the buffer if
    // it does not come back.
    std::fflush(out);
    runtime_report();
    std::fflush(stdout);
    // Without a flag the report takes it that the game's entry has not run.
    const bool entered = context.entered && context.entered->load();
    std::fprintf(out, "%s\n\n",
                 entered ? "Original guest entry instructions executed; game initialization is "
                           "incomplete."
                         : "Native libc initialization is incomplete; game entry has not run.");
    std::fprintf(out, "%s\n", kRule);
    std::fprintf(out, "  [ERROR] UNSUPPORTED GAME BUILD / MODIFIED EXECUTABLE DETECTED\n");
    std::fprintf(out, "%s\n", kRule);
    std::fprintf(out, "  An unsupported PS4 import was called during execution.\n");
    std::fprintf(out, "  Import: %s (%s)\n", key, symbol);
    for (const char* line : kBannerMiddle) std::fprintf(out, "%s\n", line);
    std::fprintf(out, "%s\n\n", kRule);
}

} // namespace dovo4::runtime

extern "C" void unresolved(uint32_t index, uint64_t first_argument) {
    // The stub jumped here, so the return address is the game's call site.
    const auto caller = reinterpret_cast<uint64_t>(__builtin_return_address(0));
    const auto& context = dovo4::runtime::trap_context();
    // Valid indexes end at import_count - 1. The name function is tested too, because the report
    // calls it and calling an empty std::function throws.
    if (index >= context.import_count || !context.import_name) {
        constexpr const char* kBadIndex = "bad import trap index";
        // Start-up's own error exit gets the first say. Should it be absent or return, the next
        // line stops with code 1, as this function must not return.
        if (context.fail) context.fail(kBadIndex);
        runtime_stop_with(1, "ERROR: %s\n", kBadIndex);
    }
    dovo4::runtime::write_import_trap_report(stdout, index, first_argument, caller);
    runtime_stop(20);
}

// Start switch, resolution chain, symbol names and the run-time report.
#include "runtime/registry/registry.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "runtime/registry/builtins.h"
#include "common/nid.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime {
void publish_procparam(const void* record);
}

namespace {

constexpr size_t kNidLength = 11;
// Bit 0 switches the import lookup on. The value is zero before runtime_start, so nothing resolves
// until then.
uint64_t capabilities = 0;

struct Library {
    RuntimeResolveFn resolve = nullptr;
    RuntimeReportFn report = nullptr;
};
// Indexed by RuntimeLibrary; the array order is also the order in which runtime_resolve asks the
// libraries.
Library libraries[static_cast<size_t>(RuntimeLibrary::Count)];

// Entry i belongs to libraries[i] and gives its turn in the report, counted from 1, so the report
// can follow a different order from the lookup.
constexpr int kReportPosition[] = {
#define KS_RUNTIME_LIBRARY(name, report_position) report_position,
#include "runtime/registry/library_chain.def"
#undef KS_RUNTIME_LIBRARY
};

const char* const kImportNames[] = {
#define KS_IMPORT_NAME(symbol) #symbol,
#define KS_IMPORT_UNNAMED() nullptr,
#include "runtime/registry/import_names.def"
#undef KS_IMPORT_NAME
#undef KS_IMPORT_UNNAMED
};

// NID -> symbol name, built once from the names.
const std::unordered_map<std::string, const char*>& names_by_nid() {
    static const auto table = [] {
        std::unordered_map<std::string, const char*> map;
        for (const char* name : kImportNames)
            if (name) map.emplace(ks::compute_nid(name), name);
        return map;
    }();
    return table;
}

// The guest functions and data answered here, as two export tables.
const dovo4::runtime::ExportTable& builtin_table(bool is_data) {
    // Built on the first lookup and then shared; the language makes this initialisation happen
    // once even with several threads.
    static const auto tables = [] {
        size_t count = 0;
        const auto* rows = dovo4::runtime::builtin_rows(&count);
        std::vector<dovo4::runtime::ExportRow> data, functions;
        for (size_t i = 0; i < count; ++i)
            (rows[i].is_data ? data : functions)
                .push_back({rows[i].symbol, rows[i].codes, rows[i].address});
        // The two vectors can go away afterwards, because ExportTable copies the pointers out of
        // the rows and the strings belong to the static rows of builtin_rows.
        return std::pair<dovo4::runtime::ExportTable, dovo4::runtime::ExportTable>(data, functions);
    }();
    return is_data ? tables.first : tables.second;
}

} // namespace

void runtime_install_library(RuntimeLibrary library, RuntimeResolveFn resolve,
                             RuntimeReportFn report) {
    // Replaces both callbacks of an earlier installation. Either may be null, and the lookup or
    // the report then passes over the library.
    libraries[static_cast<size_t>(library)] = {resolve, report};
}

void runtime_start(uint64_t flags) {
    capabilities = flags;
    // The canary is only needed when imports are enabled, and has to be set before game code can
    // read it.
    if ((flags & 1) && !dovo4::runtime::init_stack_canary()) {
        runtime_stop_with(1, "Cannot initialize stack canary\n");
    }
}

uint64_t runtime_capabilities() { return capabilities; }

// Returns null for an unknown key as well as while imports are off. The built-in table comes
// first, so its rows win over a library that answers the same key.
void* runtime_resolve(const char* key, bool is_data) {
    if ((capabilities & 1) == 0 || !key) return nullptr;
    if (void* found = builtin_table(is_data).find(key)) return found;
    // Libraries are asked for functions only; going on with a data key could hand the game a code
    // address where it expects data.
    if (is_data) return nullptr;
    for (const Library& library : libraries)
        if (library.resolve)
            if (void* found = library.resolve(key)) return found;
    return nullptr;
}

const char* runtime_symbol(const char* key) {
    if (!key) return nullptr;
    // Only the NID part takes part in the lookup, so keys that differ in their codes get the same
    // name. A shorter key is used as it is and finds nothing.
    const std::string nid(key, strnlen(key, kNidLength));
    const auto& map = names_by_nid();
    const auto it = map.find(nid);
    return it == map.end() ? nullptr : it->second;
}

// Unlike runtime_symbol this never returns null, so the result can go straight into a message.
const char* runtime_import_name(const char* key) {
    const char* name = runtime_symbol(key);
    return name ? name : "name not resolved; see analysis.json import_name_hints";
}

void runtime_set_procparam(const void* record) {
    // Published before the null check, so passing null also withdraws an earlier record.
    dovo4::runtime::publish_procparam(record);
    if (!record) return;
    const auto* p = static_cast<const uint8_t*>(record);
    uint64_t size, libc_record;
    // Fields are copied out with memcpy, which makes no demand on the alignment of the game's
    // data.
    std::memcpy(&size, p, 8);
    std::memcpy(&libc_record, p + 48, 8);
    // The libc pointer fills bytes 48 to 55 of the record, so it counts only when the stated size
    // is at least 56.
    if (size <= 55 || libc_record == 0) return;
    const auto* libc = reinterpret_cast<const uint8_t*>(libc_record);
    uint64_t libc_size;
    uint32_t entries;
    std::memcpy(&libc_size, libc, 8);
    std::memcpy(&entries, libc + 8, 4);
    std::printf("Runtime: libc param size %#llx, entries %u", static_cast<unsigned long long>(libc_size),
                entries);
    static const char* const kNames[] = {"heap size", "delayed alloc", "extended alloc",
                                         "initial size"};
    // Pointer i sits at offset 16 + 8 * i and is shown only if it starts below the stated size: a
    // libc_size of 32 gives offsets 16 and 24, so two names are printed. The entries value is only
    // printed and does not limit the loop.
    for (uint64_t i = 0; i < 4 && 16 + 8 * i < libc_size; ++i) {
        uint64_t pointer;
        std::memcpy(&pointer, libc + 16 + 8 * i, 8);
        if (pointer == 0) {
            // A null pointer means the setting is absent and prints as a dash.
            std::printf(", %s -", kNames[i]);
        } else if (i == 0 || i == 3) {
            // The first and last settings are read as 8 bytes, the two between them as 4.
            uint64_t value;
            std::memcpy(&value, reinterpret_cast<const void*>(pointer), 8);
            std::printf(", %s %#llx", kNames[i], static_cast<unsigned long long>(value));
        } else {
            uint32_t value;
            std::memcpy(&value, reinterpret_cast<const void*>(pointer), 4);
            std::printf(", %s %u", kNames[i], value);
        }
    }
    std::putchar('\n');
}

const void* runtime_procparam() { return dovo4::runtime::guest_procparam(); }

void runtime_report() {
    auto& c = dovo4::runtime::builtin_counters();
    std::printf("Runtime: _init_env=%zu, atexit=%zu, __cxa_atexit=%zu, registered handlers=%zu\n",
                c.calls_init, c.calls_atexit, c.calls_cxa, dovo4::runtime::exit_handler_count());
    std::printf("Runtime: static guards acquired=%zu, released=%zu\n", c.guards_acquired.load(),
                c.guards_released.load());
    // Walks the positions in rising order and looks for the libraries holding each one; libraries
    // that share a position report in array order, and a position outside 1 to Count is never
    // reached.
    for (int position = 1; position <= static_cast<int>(RuntimeLibrary::Count); ++position)
        for (size_t i = 0; i < static_cast<size_t>(RuntimeLibrary::Count); ++i)
            if (kReportPosition[i] == position && libraries[i].report) libraries[i].report();
    std::printf("Runtime: memory operations=%zu\n", c.memory_calls.load());
}

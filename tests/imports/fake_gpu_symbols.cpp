/*
 * Answers the runtime's GPU import lookups from a list that tests fill, by installing `resolve`
 * during static initialisation.
 */
#include "fake_gpu_symbols.h"

#include <cstring>

#include "runtime/registry/gpu_entries.h"

namespace dovo4::test {

std::vector<GpuRecord>& gpu_records() {
    static std::vector<GpuRecord> records;
    return records;
}

namespace {

// A name without "#" is compared whole. The first record with an equal key wins, and no match
// gives null.
void* resolve(const char* import_name) {
    const char* hash = std::strchr(import_name, '#');
    const std::string key(import_name, hash ? static_cast<size_t>(hash - import_name)
                                            : std::strlen(import_name));
    for (const auto& record : dovo4::test::gpu_records())
        if (record.nid == key) return record.address;
    return nullptr;
}

// The stand-in is the program's GPU library from the start.
const bool installed = [] {
    dovo4::runtime::GpuEntries entries;
    entries.resolve = resolve;
    dovo4::runtime::install_gpu_entries(entries);
    return true;
}();

} // namespace
} // namespace dovo4::test

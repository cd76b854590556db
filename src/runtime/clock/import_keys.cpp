// Whole-key import tables: NID of the symbol followed by its codes.
#include "runtime/clock/import_keys.h"

#include "tools/ks_prepare/nid.h"

namespace dovo4::runtime {

ImportKeyTable::ImportKeyTable(const ImportKeyRow* rows, size_t count) {
    entries_.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (rows[i].function)
            entries_.push_back({ks::compute_nid(rows[i].symbol) + rows[i].codes, rows[i].function});
}

void* ImportKeyTable::find(const char* key) const {
    if (!key) return nullptr;
    for (const Entry& entry : entries_)
        if (entry.key == key) return entry.function;
    return nullptr;
}

} // namespace dovo4::runtime

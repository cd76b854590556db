/*
 * Builds each row's key once, the symbol's NID followed by its codes, then answers lookups by a
 * linear scan in row order, so the earlier of two equal keys wins.
 */
#include "runtime/kernel/import_table.h"

#include <cstring>

#include "tools/ks_prepare/nid.h"

namespace dovo4::runtime {

ImportTable::ImportTable(const ImportRow* rows, size_t count) {
    keys_.reserve(count);
    for (size_t i = 0; i < count; ++i)
        keys_.push_back({ks::compute_nid(rows[i].symbol) + rows[i].codes, rows[i].function});
}

void* ImportTable::find(const char* import_name) const {
    if (!import_name) return nullptr;
    for (const Key& k : keys_)
        if (std::strcmp(k.key.c_str(), import_name) == 0) return k.function;
    return nullptr;
}

}  // namespace dovo4::runtime

// Export tables: rows grouped by their symbol's NID, computed once.
#include "runtime/registry/export_table.h"

#include <cstring>

#include "common/nid.h"

namespace dovo4::runtime {
namespace {
constexpr size_t kNidLength = 11;
} // namespace

ExportTable::ExportTable(std::span<const ExportRow> rows) {
    for (const ExportRow& row : rows) {
        if (!row.symbol || !row.address) continue;
        // Appending keeps the table order within one NID, which find relies on to return the first
        // match.
        by_nid_[ks::compute_nid(row.symbol)].push_back({row.codes, row.address});
        ++rows_;
    }
}

void* ExportTable::find(const char* key) const {
    // Refuses keys shorter than 11 characters, so the step past the NID below stays within the
    // string; a bare NID leaves empty codes.
    if (!key || strnlen(key, kNidLength) < kNidLength) return nullptr;
    const auto it = by_nid_.find(std::string(key, kNidLength));
    if (it == by_nid_.end()) return nullptr;
    const char* codes = key + kNidLength;
    for (const Entry& entry : it->second)
        if (entry.codes == KS_ANY_CODES || std::strcmp(entry.codes, codes) == 0) return entry.address;
    return nullptr;
}

} // namespace dovo4::runtime

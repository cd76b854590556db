#pragma once
// The one table type of the emulated libraries: rows {symbol, codes, host
// address} written once in each library's data file and matched against the
// game's import keys ("NID#lib#mod").
//
// A row with codes ("#p#J") answers only the whole key: the symbol's NID
// followed by exactly those codes. A row with KS_ANY_CODES answers every key
// whose first 11 characters are the symbol's NID. The first matching row in
// table order wins; rows without a symbol or an address are skipped.

#include <cstddef>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Codes of a row that matches the NID alone.
#define KS_ANY_CODES nullptr
// One row of a data file: KS_EXPORT(symbol, codes, host function).
#define KS_EXPORT_ROW(symbol, codes, function) \
    {#symbol, codes, reinterpret_cast<void*>(&function)},

namespace dovo4::runtime {

struct ExportRow {
    const char* symbol;
    const char* codes;  // text after the NID, or KS_ANY_CODES
    void* address;
};

class ExportTable {
public:
    explicit ExportTable(std::span<const ExportRow> rows);
    // Address of the first row matching `key`, or null (also for a null key).
    void* find(const char* key) const;
    size_t size() const { return rows_; }

private:
    struct Entry {
        const char* codes;
        void* address;
    };
    std::unordered_map<std::string, std::vector<Entry>> by_nid_;
    size_t rows_ = 0;
};

} // namespace dovo4::runtime

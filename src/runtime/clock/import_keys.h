#pragma once
// Whole-key lookup for the emulated libraries that match an import by its
// complete name ("NID#lib#mod"): each row names its symbol and the codes that
// follow the NID; the NIDs are computed once, on first lookup.

#include <string>
#include <vector>

namespace dovo4::runtime {

struct ImportKeyRow {
    const char* symbol;
    const char* codes;  // the text after the NID, e.g. "#p#J"
    void* function;
};

class ImportKeyTable {
public:
    ImportKeyTable(const ImportKeyRow* rows, size_t count);
    // Function of the first row whose full key equals `key`, else null.
    void* find(const char* key) const;

private:
    struct Entry {
        std::string key;
        void* function;
    };
    std::vector<Entry> entries_;
};

} // namespace dovo4::runtime

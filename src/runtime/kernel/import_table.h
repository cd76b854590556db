#pragma once
// A library's import table as data: rows {symbol, codes, host function},
// matched on the whole key (the symbol's NID followed by the codes).

#include <cstddef>
#include <string>
#include <vector>

namespace dovo4::runtime {

struct ImportRow {
    const char* symbol;
    const char* codes;
    void* function;
};

class ImportTable {
public:
    ImportTable(const ImportRow* rows, size_t count);
    // The first row whose key equals `import_name`, or null.
    void* find(const char* import_name) const;
    size_t size() const { return keys_.size(); }

private:
    struct Key {
        std::string key;
        void* function;
    };
    std::vector<Key> keys_;
};

}  // namespace dovo4::runtime

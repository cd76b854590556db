// The game's import table, its keys and the lookups by NID.
#include "runtime/imports/import_table.h"

#include <cstring>
#include <vector>

#include "common/nid.h"

namespace dovo4::runtime {
namespace {

// Row order matters. The lookups scan from the top and return the first match, and the index found
// here is also used for the key lists below.
constexpr ImportRow kImports[] = {
#define KS_IMPORT(module, function, game_codes, kind, stock_codes) \
    {module, function, game_codes, ImportKind::kind, stock_codes},
#include "runtime/imports/tables/imports.inc"
#undef KS_IMPORT
};

// Both lists run parallel to kImports, so entry i of each belongs to row i.
struct Keys {
    std::vector<std::string> game, stock;
};

// Keys are derived from the function names once, on first use.
const Keys& keys() {
    static const Keys table = [] {
        Keys k;
        for (const ImportRow& row : kImports) {
            const std::string nid = ks::compute_nid(row.function);
            k.game.push_back(nid + row.game_codes);
            // A row without stock codes still pushes an empty string, because skipping it would
            // shift the stock keys of all later rows.
            k.stock.push_back(*row.stock_codes ? nid + row.stock_codes : std::string());
        }
        return k;
    }();
    return table;
}

} // namespace

size_t import_count() { return std::size(kImports); }
const ImportRow& import_row(size_t index) { return kImports[index]; }
const std::string& import_game_key(size_t index) { return keys().game[index]; }
const std::string& import_stock_key(size_t index) { return keys().stock[index]; }

// The codes after the NID take no part, so keys that differ only in "#s#B" and "#p#J" count as
// equal. Neither pointer may be null.
bool same_nid(const char* a, const char* b) {
    return std::strncmp(a, b, kNidLength) == 0;
}

long find_import_index(const char* key) {
    if (!key) return -1;
    const Keys& k = keys();
    for (size_t i = 0; i < k.game.size(); ++i)
        if (same_nid(k.game[i].c_str(), key)) return static_cast<long>(i);
    return -1;
}

const ImportRow* find_import(const char* key) {
    const long index = find_import_index(key);
    return index < 0 ? nullptr : &kImports[index];
}

const ImportRow* find_import_by_function(const char* function) {
    for (const ImportRow& row : kImports)
        if (std::strcmp(row.function, function) == 0) return &row;
    return nullptr;
}

// Rows without a stock key are passed over, so with a repeated NID this can pick a later row than
// find_import does. The pointer stays valid, since the table is static.
const char* dovo4_forward_key(const char* key) {
    if (!key) return nullptr;
    const Keys& k = keys();
    for (size_t i = 0; i < k.game.size(); ++i)
        if (!k.stock[i].empty() && same_nid(k.game[i].c_str(), key)) return k.stock[i].c_str();
    return nullptr;
}

} // namespace dovo4::runtime

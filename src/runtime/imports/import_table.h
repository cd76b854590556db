#pragma once
// The game's import table: one row per import of the served game, with the
// route that answers it and, for imports the emulated libraries serve, the
// stock key they know it by.

#include <cstddef>
#include <cstdint>
#include <string>

namespace dovo4::runtime {

// How an import is answered (kind numbers as the table's data uses them).
enum class ImportKind : uint8_t {
    Copy = 0,     // the copy routes (or the library chain with the game key)
    Stub = 1,     // the fixed-result stubs
    AdaptAlt = 2, // unused; treated as Adapt
    Adapt = 3,    // the PlayGo routes
    Library = 4,  // not routed here: forward key or the GPU library
    Unrouted = 5, // not routed here either, and never forwarded
};

struct ImportRow {
    const char* module;      // "libkernel.prx"
    const char* function;    // "__stack_chk_fail"
    const char* game_codes;  // "#s#B": the codes after the NID in the game's key
    ImportKind kind;
    const char* stock_codes; // "#p#J", or "" when the import has no forward key
};

inline constexpr size_t kNidLength = 11;

size_t import_count();
const ImportRow& import_row(size_t index);
// The game key of a row: the function's NID followed by the game codes.
const std::string& import_game_key(size_t index);
// The stock key of a row with a forward key, else empty.
const std::string& import_stock_key(size_t index);

// The first row whose game key has the same first 11 characters as `key`.
const ImportRow* find_import(const char* key);
// Index of that row, or -1.
long find_import_index(const char* key);
// The first row with this function name, or null.
const ImportRow* find_import_by_function(const char* function);

// Stock key of the first forward row whose game key shares the key's first
// 11 characters, or null.
const char* dovo4_forward_key(const char* key);

// True when the first 11 characters of two keys are equal (a key shorter
// than 11 characters must match exactly).
bool same_nid(const char* a, const char* b);

} // namespace dovo4::runtime

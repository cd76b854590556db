// The trophy tables. Each language has its own table so that translated
// texts can take their place; until then every table carries placeholders.
#include "common/trophy/trophy_table.h"

#include <cstddef>

namespace ks::trophy {
namespace {

constexpr const char* kPlaceholderDescription = "(trophy text not included)";

// GetTrophy indexes by position, so the list must run in id order from 0 without gaps. A list that
// is too short still compiles and leaves null texts at the end.
constexpr TrophyTable kPlaceholders = {{
#define KS_TROPHY(id, grade, hidden) \
    TrophyDef{id, grade, hidden, "Trophy " #id, kPlaceholderDescription},
#include "common/trophy/trophy_list.def"
#undef KS_TROPHY
}};

}  // namespace

#define KS_TROPHY_LANGUAGE(n) const TrophyTable kLang_##n = kPlaceholders;
#include "common/trophy/languages.def"
#undef KS_TROPHY_LANGUAGE

namespace {

// A language id is a position in this array, so the order of languages.def decides which table an
// id selects, and FALLBACK_LANGUAGE must be a valid position too.
const TrophyTable* const kTables[] = {
#define KS_TROPHY_LANGUAGE(n) &kLang_##n,
#include "common/trophy/languages.def"
#undef KS_TROPHY_LANGUAGE
};
constexpr int kLanguageCount = static_cast<int>(sizeof kTables / sizeof kTables[0]);

}  // namespace

const TrophyDef* GetTrophy(int sce_language_id, int trophy_id) {
    // A negative id wraps to a huge unsigned value (-1 becomes 4294967295), so the one comparison
    // below refuses both ends.
    const auto id = static_cast<unsigned>(trophy_id);
    if (id >= static_cast<unsigned>(TOTAL_TROPHIES)) return nullptr;
    const bool known = sce_language_id >= 0 && sce_language_id < kLanguageCount;
    const TrophyTable& table = *kTables[known ? sce_language_id : FALLBACK_LANGUAGE];
    return &table[id];
}

bool IsPlatinumDue(const bool unlocked[TOTAL_TROPHIES]) {
    for (int id = 1; id < TOTAL_TROPHIES; ++id)
        if (!unlocked[id]) return false;
    return true;
}

}  // namespace ks::trophy

#pragma once
// The game's trophy table, shared by the runtime (unlocks, pop-ups) and the
// launcher (progress pages): one table of 47 trophies per system language.

#include <array>
#include <cstdint>

namespace ks::trophy {

struct TrophyDef {
    uint8_t id;        // 0..46
    char grade;        // 'P' platinum, 'G' gold, 'S' silver, 'B' bronze
    bool hidden;       // shown as hidden until unlocked
    const char* name;  // UTF-8
    const char* desc;  // UTF-8
};

inline constexpr int TOTAL_TROPHIES = 47;
inline constexpr int PLATINUM_ID = 0;
// The language whose table stands in for unknown language ids (English).
inline constexpr int FALLBACK_LANGUAGE = 1;

using TrophyTable = std::array<TrophyDef, TOTAL_TROPHIES>;

#define KS_TROPHY_LANGUAGE(n) extern const TrophyTable kLang_##n;
#include "common/trophy/languages.def"
#undef KS_TROPHY_LANGUAGE

// The trophy's record in the language's table (unknown languages read the
// fallback table), or null for an id outside 0..46.
const TrophyDef* GetTrophy(int sce_language_id, int trophy_id);

// True when every trophy but the platinum is unlocked (entry 0 is ignored).
bool IsPlatinumDue(const bool unlocked[TOTAL_TROPHIES]);

}  // namespace ks::trophy

#pragma once
// What the Trophies page shows, as plain functions of the progress, the
// filter and the search, so tests reach them without a frame.

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/ui/trophy_progress.h"

namespace ks {

enum class TrophyFilter : int { All = 0, Unlocked = 1, Locked = 2 };

struct RgbColour {
    uint8_t r, g, b;
};

struct GradeStyle {
    const char* counter_label;  // null for an unknown grade
    const char* badge_label;
    RgbColour colour;      // text and outline
    RgbColour background;
    int total;             // trophies of the grade in the table
};
GradeStyle StyleOfGrade(char grade);

// Whole percent of the 47 unlocked, rounded half up.
int TrophyPercent(int unlocked);

struct TrophyCardText {
    int id = 0;
    char grade = 'B';
    bool unlocked = false;
    bool concealed = false;  // a locked hidden trophy shown as such
    std::string title;
    std::string description;
    std::string status;  // "[UNLOCKED]" or "[LOCKED]"
    std::string time;    // local "%Y-%m-%d %H:%M", empty when none
};

// The cards to show, in id order, after the filter and the search (letters
// compared case-insensitively, ASCII only, in the shown title).
std::vector<TrophyCardText> VisibleTrophyCards(const TrophyProgress& progress, int language, TrophyFilter filter,
                                               const std::string& search, bool show_hidden);

// "%Y-%m-%d %H:%M" in local time; empty for times of 0 or below or times
// the C library cannot convert.
std::string TrophyLocalTime(int64_t seconds);

inline constexpr const char* kHiddenTrophyTitle = "Hidden Trophy";
inline constexpr const char* kHiddenTrophyDescription = "This is a secret trophy. Keep playing to uncover it.";
inline constexpr const char* kNoTrophyMatches = "No trophies match the current filter or search criteria.";

}  // namespace ks

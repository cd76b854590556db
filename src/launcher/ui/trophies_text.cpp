/*
 * Prepares what the Trophies page shows, without drawing. VisibleTrophyCards walks the trophy ids
 * in order, applies the filter, hides what must stay concealed, then applies the search and fills
 * in the texts, using TrophyLocalTime for the unlock time. StyleOfGrade and TrophyPercent supply
 * the colours, labels and figures around the cards.
 */
#include "launcher/ui/trophies_text.h"

#include <cctype>
#include <ctime>

namespace ks {
namespace {

std::string Lower(std::string text) {
    // The cast matters: std::tolower is undefined for negative values, which bytes of UTF-8 text
    // can be as plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

GradeStyle StyleOfGrade(char grade) {
    switch (grade) {
    case 'P': return {"Platinum", "PLATINUM", {108, 226, 255}, {18, 38, 48}, 1};
    case 'G': return {"Gold", "GOLD", {255, 215, 0}, {48, 40, 12}, 2};
    case 'S': return {"Silver", "SILVER", {192, 192, 192}, {36, 36, 36}, 14};
    case 'B': return {"Bronze", "BRONZE", {205, 127, 50}, {42, 28, 16}, 30};
    // An unknown grade still gets a grey badge, but no counter label.
    default: return {nullptr, "TROPHY", {180, 180, 180}, {24, 24, 24}, 0};
    }
}

int TrophyPercent(int unlocked) {
    const float fraction = static_cast<float>(unlocked) / static_cast<float>(trophy::TOTAL_TROPHIES);
    // Adding 0.5 before the cut rounds to nearest: 12 of 47 is 25.5 and shows 26.
    return static_cast<int>(fraction * 100.0f + 0.5f);
}

std::string TrophyLocalTime(int64_t seconds) {
    // Zero and negative times count as no time and give an empty text.
    if (seconds < 1) return {};
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return {};
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return std::string(text, n);
}

std::vector<TrophyCardText> VisibleTrophyCards(const TrophyProgress& progress, int language, TrophyFilter filter,
                                               const std::string& search, bool show_hidden) {
    std::vector<TrophyCardText> cards;
    const std::string needle = Lower(search);
    for (int id = 0; id < trophy::TOTAL_TROPHIES; ++id) {
        const trophy::TrophyDef* def = trophy::GetTrophy(language, id);
        if (def == nullptr) continue;
        const TrophyState& state = progress.states[static_cast<size_t>(id)];
        if (filter == TrophyFilter::Unlocked && !state.unlocked) continue;
        if (filter == TrophyFilter::Locked && state.unlocked) continue;
        TrophyCardText card;
        card.id = id;
        card.grade = def->grade;
        card.unlocked = state.unlocked;
        card.concealed = !state.unlocked && def->hidden && !show_hidden;
        card.title = card.concealed ? kHiddenTrophyTitle : def->name;
        card.description = card.concealed ? kHiddenTrophyDescription : def->desc;
        // Searches the title as shown, after concealment, so typing a hidden trophy's real name
        // does not give it away.
        if (!needle.empty() && Lower(card.title).find(needle) == std::string::npos) continue;
        card.status = state.unlocked ? "[UNLOCKED]" : "[LOCKED]";
        if (state.unlocked) card.time = TrophyLocalTime(state.timestamp);
        cards.push_back(std::move(card));
    }
    return cards;
}

}  // namespace ks

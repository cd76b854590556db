/*
 * Keeps one visible trophy pop-up and a first-in, first-out line behind it. Every function locks
 * the same mutex, and readers get copies, so a caller can draw a pop-up while others are added or
 * finished.
 */
#include "gpu/shim/front/trophy_popup.h"

#include <deque>
#include <mutex>

namespace Libraries::Np::NpTrophy {

namespace {

struct PopupState {
    std::mutex mutex;
    std::optional<TrophyPopup> shown;
    std::deque<TrophyPopup> queue;
};

PopupState& State() {
    static PopupState state;
    return state;
}

} // namespace

void AddTrophyToQueue(const std::filesystem::path& icon, const std::string& name,
                      const std::string& grade) {
    PopupState& state = State();
    std::scoped_lock lock{state.mutex};
    TrophyPopup popup{icon, name, grade};
    // Pop-ups queue only while one is shown, so an empty shown slot implies an empty queue.
    if (!state.shown) {
        state.shown = std::move(popup);
    } else {
        state.queue.push_back(std::move(popup));
    }
}

std::optional<TrophyPopup> ShownTrophy() {
    PopupState& state = State();
    std::scoped_lock lock{state.mutex};
    return state.shown;
}

void FinishShownTrophy() {
    PopupState& state = State();
    std::scoped_lock lock{state.mutex};
    state.shown.reset();
    // After adding A, B and C, A is shown; finishing it shows B and leaves C queued.
    if (!state.queue.empty()) {
        state.shown = std::move(state.queue.front());
        state.queue.pop_front();
    }
}

std::vector<TrophyPopup> QueuedTrophies() {
    PopupState& state = State();
    std::scoped_lock lock{state.mutex};
    return {state.queue.begin(), state.queue.end()};
}

} // namespace Libraries::Np::NpTrophy

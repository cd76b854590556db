/*
 * Turns the game's special URLs and one file open into a quit to the desktop. "dh:p" then "dh:d"
 * arms the quit with the current time; opening a menu logo within the window then quits, or waits
 * while a save is mounted until quit_on_save_done finds none. "dh:t" quits if armed or waiting,
 * and "dh:q" without conditions. The flags share one lock, which is released before the quit
 * action runs. Action, clock and mount test are replaceable function pointers.
 */
#include "runtime/services/quit_protocol.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "runtime/savedata/savedata.h"

namespace dovo4::runtime::services {
namespace {

int64_t system_seconds() { return static_cast<int64_t>(std::time(nullptr)); }

int32_t savedata_emulation_mounted() {
    return runtime_savedata_mounted() != 0 ? 1 : 0;
}

std::atomic<QuitAction> quit_action{&quit_to_desktop};
std::atomic<QuitClock> quit_clock{&system_seconds};
std::atomic<SavedataMounted> savedata_mounted{&savedata_emulation_mounted};

struct QuitState {
    std::mutex lock;
    bool pending = false;
    int64_t armed = 0;  // seconds since 1970 when armed; 0 = not armed
    bool waiting = false;
};

QuitState& quit_state() {
    static QuitState* state = new QuitState;  // lives through process exit
    return *state;
}

int64_t now() { return quit_clock.load(std::memory_order_acquire)(); }
bool save_mounted() { return savedata_mounted.load(std::memory_order_acquire)() != 0; }

// Flushes first, because the action may end the process. Call it without the state lock: the
// action is replaceable and may call back into this code.
void quit() {
    std::printf("Runtime: %s\n", "Quit to Desktop");
    std::fflush(stdout);
    quit_action.load(std::memory_order_acquire)();
}

// An age of exactly kQuitArmWindowSeconds still counts.
bool within_window(int64_t armed) {
    return armed != 0 && now() - armed <= kQuitArmWindowSeconds;
}

}  // namespace

// Returns true for a URL it knows, even when no quit follows, and false for others. The url must
// not be null, as strcmp reads it directly.
bool quit_protocol_url(const char* url) {
    QuitState& s = quit_state();
    if (std::strcmp(url, "dh:q") == 0) {
        quit();
    } else if (std::strcmp(url, "dh:p") == 0) {
        std::lock_guard guard(s.lock);
        s.pending = true;
    } else if (std::strcmp(url, "dh:d") == 0) {
        std::lock_guard guard(s.lock);
        // Arms only after "dh:p"; a "dh:d" without it also cancels an earlier arming.
        s.armed = s.pending ? now() : 0;
        s.pending = false;
    } else if (std::strcmp(url, "dh:t") == 0) {
        bool go;
        {
            std::lock_guard guard(s.lock);
            go = within_window(s.armed) || s.waiting;
            // Cleared under the lock together with the test, so a second "dh:t" does not quit
            // again.
            s.armed = 0;
            s.waiting = false;
        }
        if (go) quit();
    } else {
        return false;
    }
    return true;
}

void set_quit_action(QuitAction action) {
    quit_action.store(action ? action : &quit_to_desktop, std::memory_order_release);
}

void set_quit_clock(QuitClock clock) {
    quit_clock.store(clock ? clock : &system_seconds, std::memory_order_release);
}

void set_savedata_mounted(SavedataMounted mounted) {
    savedata_mounted.store(mounted ? mounted : &savedata_emulation_mounted,
                           std::memory_order_release);
}

// Resets the flags but keeps the action, clock and mount test that were set.
void reset_quit_state() {
    QuitState& s = quit_state();
    std::lock_guard guard(s.lock);
    s.pending = false;
    s.armed = 0;
    s.waiting = false;
}

void quit_on_open(const char* path) {
    if (!path || !std::strstr(path, "/menu/logo_")) return;
    QuitState& s = quit_state();
    bool go = false;
    {
        std::lock_guard guard(s.lock);
        if (!within_window(s.armed)) return;  // not armed, or armed too long ago
        s.armed = 0;
        // Tested under the state lock. Otherwise the last save could be unmounted between the test
        // and setting waiting, quit_on_save_done would find nothing waiting, and the quit would be
        // lost.
        if (save_mounted())
            s.waiting = true;
        else
            go = true;
    }
    if (go) quit();
}

// Must run after the slot is released and without the save-data lock, which the default mount test
// takes. With another save still mounted, waiting stays set for the next call.
void quit_on_save_done() {
    QuitState& s = quit_state();
    bool go = false;
    {
        std::lock_guard guard(s.lock);
        if (s.waiting && !save_mounted()) {
            s.waiting = false;
            go = true;
        }
    }
    if (go) quit();
}

}  // namespace dovo4::runtime::services

#pragma once
// The whole road from boot file to game entry, for start-up to call once.

#include <functional>
#include <string>

#include "loader/boot/boot_session.h"

namespace ks::loader {

struct BootSequence {
    std::string path;
    bool strict_imports = false;
    ImportBinder binder; // resolve defaults to the runtime registry
    // Runs after the image and the near areas exist, before imports are bound
    // (the GPU library starts here).
    std::function<void(BootSession&)> before_binding;
    // The patch steps, after binding and before the thread-pointer loads are
    // redirected.
    std::function<void(BootSession&)> patch_steps;
    // Set just before the jump into the game.
    std::atomic<bool>* entered = nullptr;
    // Ends start-up with a message; must not return.
    std::function<void(const char* message)> fail;
};

// Loads, binds, patches, protects, starts the modules and enters the game.
// Never returns: the game ends the process, or `fail` does.
[[noreturn]] void boot_and_enter(const BootSequence& sequence);

} // namespace ks::loader

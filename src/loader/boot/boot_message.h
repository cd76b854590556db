#pragma once

namespace ks::loader {

// Outcome of one loader step: Ok, or the start-up error it ends with.
enum class BootMessage {
    Ok,
#define KS_BOOT_MESSAGE(name, text) name,
#include "loader/boot/boot_messages.def"
#undef KS_BOOT_MESSAGE
};

// The user-facing text of a message ("" for Ok).
const char* boot_message_text(BootMessage message);

} // namespace ks::loader

#pragma once

#include "common/image_rules.h"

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

// The message the loader ends start-up with when an image breaks `rule`.
BootMessage boot_message_for(ImageRule rule);

} // namespace ks::loader

#include "loader/boot/boot_message.h"

namespace ks::loader {

const char* boot_message_text(BootMessage message) {
    switch (message) {
    case BootMessage::Ok:
        return "";
#define KS_BOOT_MESSAGE(name, text)                                                                \
    case BootMessage::name:                                                                        \
        return text;
#include "loader/boot/boot_messages.def"
#undef KS_BOOT_MESSAGE
    }
    return "";
}

} // namespace ks::loader

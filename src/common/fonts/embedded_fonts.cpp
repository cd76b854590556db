/*
 * Exposes a font linked into the program as the bytes between two symbols.
 */
#include "common/fonts/embedded_fonts.h"

extern "C" const std::byte ks_roboto_medium_start[];
extern "C" const std::byte ks_roboto_medium_end[];

namespace ks {

std::span<const std::byte> RobotoMediumTtf() {
    return {ks_roboto_medium_start, ks_roboto_medium_end};
}

}  // namespace ks

// The trophy pop-up's built-in resources, generated at build time and linked
// in as read-only data: the four grade icons (200x200 RGBA PNG) and the unlock
// sound (RIFF WAVE, 16-bit PCM stereo, 44,100 Hz).
#pragma once

#include <cstdint>
#include <span>

namespace ks::resources {

using Bytes = std::span<const std::uint8_t>;

Bytes Get_platinum_png();
Bytes Get_gold_png();
Bytes Get_silver_png();
Bytes Get_bronze_png();
Bytes Get_trophy_wav();

} // namespace ks::resources

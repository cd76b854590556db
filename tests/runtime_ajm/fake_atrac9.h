#pragma once
// A decoder behind the ATRAC9 calls whose samples tell where they came from.
//
// Configuration bytes: channels (0 is refused), samples per frame / 64,
// frames per superframe, superframe bytes / 8. A frame's first input byte is
// its number k; sample s of channel c decodes to k * 1000 + s * 4 + c. A
// frame starting with 0xFF fails with -77. The frames of a superframe use
// its size in equal shares, the last one the rest.

#include <cstdint>

#include "runtime/ajm/atrac9_decoder.h"

namespace dovo4::runtime::ajm_test {

inline constexpr int kFakeFailure = -77;

const ajm::Atrac9Calls& fake_atrac9();
int16_t fake_sample(int frame, int sample, int channel);
// Live handles (a test checks none leak).
int fake_handles_alive();

} // namespace dovo4::runtime::ajm_test

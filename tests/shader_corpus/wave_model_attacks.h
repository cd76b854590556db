#pragma once

// Models of the wave-wide corpus entries written to attack the order the
// translation keeps for the console's 64-lane waves (glsl/wave_atk*.comp):
// the output buffer's words for 64-lane waves, from the entry's data.

#include <map>
#include <string>

#include "wave_model_order.h"

namespace ks::test::corpus {

/// By source stem.
const std::map<std::string, OutputModel>& AttackOrderEntries();

} // namespace ks::test::corpus

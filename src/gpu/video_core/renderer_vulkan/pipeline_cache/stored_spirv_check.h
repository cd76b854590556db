// SPIR-V read back from the shader store is checked before any driver sees
// it: the file is the user's and may hold anything. The check is structural
// and cheap (a full validation costs about a millisecond per module, as much
// as translating it again): the header, every instruction's length within
// the module, a memory model, an entry point, and a last instruction that
// ends a function. A module that passes is as the compiler wrote it unless
// someone crafted it to pass.
#pragma once

#include <span>

#include "gpu/shim/types.h"

namespace Vulkan {

bool StoredSpirvValid(std::span<const u32> words);

} // namespace Vulkan

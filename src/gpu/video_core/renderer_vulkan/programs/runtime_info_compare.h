// What of a stage's run-time record a compiled permutation depends on: the
// comparisons a specialization uses and the three-part hash the fingerprints
// of the program lookup carry.
#pragma once

#include "gpu/shader_recompiler/runtime_info.h"

namespace Vulkan {

/// The logical-stage parts are equal where the translation reads them.
bool SameSwInfo(const Shader::RuntimeInfo& wanted, const Shader::RuntimeInfo& compiled);

/// The hardware-stage parts are equal where the translation reads them. A
/// compute module sized for at least the wanted shared memory serves it: a
/// dispatch with a larger allocation does not reuse a smaller module.
bool SameHwInfo(const Shader::RuntimeInfo& wanted, const Shader::RuntimeInfo& compiled);

/// Hash of the common word, the logical-stage part and the hardware-stage
/// part, each hashed on its own bytes and then combined.
u64 HashRuntimeInfo(const Shader::RuntimeInfo& info);

} // namespace Vulkan

// A compute shader that does nothing, for pipelines whose shader does not matter.
#pragma once

#include <vector>

#include "gpu/shim/types.h"

namespace {

/// An empty compute shader (local size 1).
inline const std::vector<u32> kEmptyCompute{
    0x07230203, 0x00010000, 0, 5, 0,
    (2u << 16) | 17, 1,                                   // OpCapability Shader
    (3u << 16) | 14, 0, 1,                                // OpMemoryModel Logical GLSL450
    (5u << 16) | 15, 5, 3, 0x6E69616D, 0,                 // OpEntryPoint GLCompute %3 "main"
    (6u << 16) | 16, 3, 17, 1, 1, 1,                      // OpExecutionMode LocalSize 1 1 1
    (2u << 16) | 19, 1,                                   // %1 = OpTypeVoid
    (3u << 16) | 33, 2, 1,                                // %2 = OpTypeFunction %1
    (5u << 16) | 54, 1, 3, 0, 2,                          // %3 = OpFunction
    (2u << 16) | 248, 4,                                  // OpLabel
    (1u << 16) | 253,                                     // OpReturn
    (1u << 16) | 56,                                      // OpFunctionEnd
};

} // namespace

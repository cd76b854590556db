#pragma once

// The copy shader of a geometry program: the small vertex program that loads
// each emitted vertex back from the GS-to-VS ring and exports it. Its loads
// and exports tell which ring offset holds which output attribute component.

#include <span>
#include <vector>

#include "gpu/shader_recompiler/copy_shader_data.h"
#include "gpu/shim/types.h"

namespace Shader {

class GuestMemoryReader;

/// Longest copy shader read from guest memory, in words.
inline constexpr u64 MAX_COPY_SHADER_WORDS = 16 * 1024;

/// The ring layout of a copy shader. Throws Gcn::ShaderCodeError for code
/// that does not start with `s_mov_b32 vcc_hi, <literal>`, ends inside an
/// instruction, loads into a register past the 64 it tracks, adds a scalar
/// offset of unknown value, shifts by a non-constant amount or exports to a
/// target that is neither a position nor a parameter.
CopyShaderData ParseCopyShader(std::span<const u32> code);

/// The copy shader's words at `address` (`size_words` long) through the
/// checked reader. Throws Gcn::ShaderCodeError when there is no reader, the
/// size is 0 or above MAX_COPY_SHADER_WORDS, or a word cannot be read.
std::vector<u32> ReadCopyShaderCode(const GuestMemoryReader* memory, u64 address, u64 size_words);

} // namespace Shader

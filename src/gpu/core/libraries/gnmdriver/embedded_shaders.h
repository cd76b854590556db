// The driver's built-in programs (one vertex shader drawing a full-screen
// rectangle, two pixel shaders writing a constant colour), each GCN code
// ending in s_endpgm and followed by the shader information footer ("OrbShdr",
// code length, hash). The registers hold address >> 8 within 40 bits, so the
// programs are copied once into low guest memory, 256-byte aligned, and kept
// read-only there.
#pragma once

#include <span>

#include "gpu/shim/types.h"

namespace Libraries::GnmDriver {

enum class BuiltInShader { Vertex, Pixel0, Pixel1 };

/// The program's words as the driver carries them (code and footer).
std::span<const u32> BuiltInProgramWords(BuiltInShader shader);
/// The address of the program's low-memory copy, placed on first use; 0 when
/// no low memory was left.
u64 BuiltInProgramAddress(BuiltInShader shader);

} // namespace Libraries::GnmDriver

// The shader store's per-permutation records: the description (".meta":
// versions, stage hash, permutation index, the stage specialization and the
// program's Info in its stored form) and the SPIR-V (".spv": the words).
//
// Decoding checks everything: versions, every count against its capacity and
// against the Info it describes, enumerations, the presence string, and the
// Info's own stored form (Info::Restore, which also rejects a gather
// description it would not generate code for). Stored bytes are never run.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "gpu/video_core/renderer_vulkan/programs/stage_specialization.h"

namespace Vulkan {

inline constexpr u32 kShaderMetaVersion = 12;
inline constexpr u32 kShaderBinaryVersion = 17;
/// Permutations one program may have in the store.
inline constexpr u64 kMaxStoredPermutations = 4096;

std::vector<u8> EncodeShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                 u64 stage_hash, u64 permutation);

/// Fills `info` (made with the stage the slot expects) and `spec` (pointing
/// at `info`, its signature computed); false (reason in `why`) for another
/// version or a damaged record.
bool DecodeShaderMeta(std::span<const u8> bytes, Shader::Info& info,
                      Shader::StageSpecialization& spec, u64& permutation, std::string* why);

/// The words of a SPIR-V blob: a whole number of words starting with the
/// magic number; else empty.
std::vector<u32> DecodeSpirvBlob(std::span<const u8> bytes);

} // namespace Vulkan

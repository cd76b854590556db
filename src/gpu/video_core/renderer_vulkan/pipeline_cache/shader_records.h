// The shader store's per-permutation records: the description (".meta":
// versions, stage hash, permutation index, the stage specialization and the
// program's Info in its stored form) and the SPIR-V (".spv": the words).
//
// Decoding checks everything: versions, every count against its capacity and
// against the Info it describes, enumerations, the presence string, and the
// Info's own stored form (Info::Restore, which also rejects a gather
// description it would not generate code for). Stored bytes are never run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "gpu/video_core/renderer_vulkan/programs/stage_specialization.h"

namespace Vulkan {

inline constexpr u32 kShaderMetaVersion = 13;
inline constexpr u32 kShaderBinaryVersion = 17;
/// Permutations one program may have in the store.
inline constexpr u64 kMaxStoredPermutations = 4096;

std::vector<u8> EncodeShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                 u64 stage_hash, u64 permutation);

/// Fills `info` (made with the stage the slot expects) and `spec` (pointing
/// at `info`, its signature computed); false (reason in `why`) for another
/// version or a damaged record. `stored_stage_hash` receives the stage hash
/// the record says it was written under.
bool DecodeShaderMeta(std::span<const u8> bytes, Shader::Info& info,
                      Shader::StageSpecialization& spec, u64& permutation, std::string* why,
                      u64* stored_stage_hash = nullptr);

/// XXH3-64 of a module's words: what a stored description is bound to.
u64 SpirvContentHash(std::span<const u32> words);

/// The description as the store keeps it: the record, then the content hash
/// of its SPIR-V file, then the XXH3-64 of everything before. An edited
/// description or a SPIR-V file of another shader is caught on load.
std::vector<u8> SealShaderMeta(std::vector<u8> record, u64 spirv_hash);
/// The record inside a sealed description and the content hash it names;
/// nothing when the bytes are not what was sealed.
std::optional<std::span<const u8>> UnsealShaderMeta(std::span<const u8> bytes, u64& spirv_hash);

/// The words of a SPIR-V blob: a whole number of words starting with the
/// magic number; else empty.
std::vector<u32> DecodeSpirvBlob(std::span<const u8> bytes);

} // namespace Vulkan

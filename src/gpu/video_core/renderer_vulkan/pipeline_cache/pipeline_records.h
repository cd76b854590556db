// The shader store's pipeline records and its profile record.
//
// A pipeline record (".key" blob): u32 version 3, u32 kind (0 graphics,
// 1 compute); a compute record then holds its u64 program hash; a graphics
// record its 344 key bytes, the vertex attributes, bindings and divisors (each
// 32 slots of their Vulkan description followed by a u64 count), the 48-byte
// multisample state and the SPIR-V of the auxiliary tessellation stages
// (u64 word count, words). Records are editable files: decoding checks every
// count against its capacity, every enumeration and format, the multisample
// block (sType, null pointers, one supported sample bit) and that nothing
// follows; a record that fails is stale and nothing of it is used. The store
// keeps each record sealed with the XXH3-64 of its bytes (a u64 after them):
// a byte changed after the record was written fails the seal, also where
// every field would still decode.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include <boost/container/static_vector.hpp>

#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_key.h"
#include "gpu/video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

inline constexpr u32 kPipelineKeyVersion = 3;
inline constexpr u32 kMaxVertexInputs = 32;
/// Auxiliary shaders are a few hundred words; more is a damaged record.
inline constexpr u64 kMaxAuxiliarySpirvWords = u64{1} << 16;

/// A multisample state with its type set and everything else zero.
inline VkPipelineMultisampleStateCreateInfo EmptyMultisampleState() {
    VkPipelineMultisampleStateCreateInfo state{};
    state.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    return state;
}

/// What a graphics pipeline needs beyond its key to be built again without
/// the guest's memory.
struct GraphicsSerialization {
    boost::container::static_vector<VkVertexInputAttributeDescription, kMaxVertexInputs> attributes;
    boost::container::static_vector<VkVertexInputBindingDescription, kMaxVertexInputs> bindings;
    boost::container::static_vector<VkVertexInputBindingDivisorDescriptionEXT, kMaxVertexInputs>
        divisors;
    VkPipelineMultisampleStateCreateInfo multisample = EmptyMultisampleState();
    std::vector<u32> tcs_spirv;
    std::vector<u32> tes_spirv;
    /// Not stored: made again when needed.
    std::vector<u32> discard_spirv;
};
static_assert(sizeof(VkVertexInputAttributeDescription) == 16);
static_assert(sizeof(VkVertexInputBindingDescription) == 12);
static_assert(sizeof(VkVertexInputBindingDivisorDescriptionEXT) == 8);
static_assert(sizeof(VkPipelineMultisampleStateCreateInfo) == 48);

std::vector<u8> EncodeGraphicsRecord(const GraphicsPipelineKey& key,
                                     const GraphicsSerialization& support);
std::vector<u8> EncodeComputeRecord(const ComputePipelineKey& key);

struct PipelineRecord {
    enum class Kind : u32 { Graphics = 0, Compute = 1 };
    Kind kind = Kind::Graphics;
    GraphicsPipelineKey graphics{};
    GraphicsSerialization support;
    ComputePipelineKey compute{};
};

/// The record, or nothing (reason in `why`) when it is of another version or
/// damaged. `sample_counts`: the sample bits the device supports.
std::optional<PipelineRecord> DecodePipelineRecord(std::span<const u8> bytes,
                                                   VkSampleCountFlags sample_counts,
                                                   std::string* why);

/// Checks of a graphics key read from a file (counts, samples, padding).
bool GraphicsKeyPlausible(const GraphicsPipelineKey& key);

/// The record followed by the XXH3-64 of its bytes, as the store writes it.
std::vector<u8> SealPipelineRecord(std::vector<u8> record);
/// The record inside a stored blob; nothing when its seal does not match.
std::optional<std::span<const u8>> UnsealPipelineRecord(std::span<const u8> blob);

enum class ProfileCheck { Missing, WrongSize, Differs, Matches };
/// The stored profile against the current one (the two padding bytes ignored).
ProfileCheck CheckStoredProfile(std::span<const u8> stored, const Shader::Profile& current);
std::vector<u8> EncodeProfile(const Shader::Profile& profile);

/// Bumped whenever the layout of a stored record changes.
inline constexpr u32 kStoreFormatVersion = 2;
/// The store's stamp ("stamp.bin"): what its contents were made with, the
/// store format, the record versions, the translator's and the emitter's
/// versions and the profile's hash. A store with another stamp is rebuilt.
std::vector<u8> EncodeStoreStamp(const Shader::Profile& profile);

/// Blob names: "g_0x<16 hex>", "c_0x<16 hex>", "0x<16 hex>", "0x<16 hex>_<n>".
std::string GraphicsRecordName(u64 key_hash);
std::string ComputeRecordName(u64 program_hash);
std::string MetaRecordName(u64 stage_hash);
std::string SpirvRecordName(u64 program_hash, u64 permutation);

} // namespace Vulkan

/*
 * Turns pipeline keys, together with the state needed to rebuild their pipelines, into flat byte
 * records and back. The encoders write fields in a fixed order and DecodePipelineRecord reads them
 * in that same order, so both sides must change together. Sealing is a separate layer: a record is
 * encoded first and sealed after, and a stored blob is unsealed before it is decoded, since the
 * decoder expects no bytes after the last field. The profile functions decide whether stored data
 * was made under the current settings. The functions share no state and work on their arguments
 * alone.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_records.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

#include "gpu/shader_recompiler/code_version.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/archive.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_records.h"

namespace Vulkan {

namespace {

/// Formats up to the last core format with a defined value.
constexpr u32 kMaxCoreFormat = VK_FORMAT_ASTC_12x12_SRGB_BLOCK;

/// A Vulkan enumeration field as the file holds it: a value outside the
/// enumeration's range must not be loaded as the enumeration, so stored
/// fields are checked as their 32 bits.
template <typename Struct>
u32 StoredField(const Struct& value, size_t offset) {
    u32 raw = 0;
    std::memcpy(&raw, reinterpret_cast<const u8*>(&value) + offset, sizeof(raw));
    return raw;
}

// Writes all N slots whatever the count, with unused ones zeroed, so the block has a fixed size
// and the same input gives the same bytes. The attribute block takes 32 * 16 + 8 = 520 bytes,
// whether it holds one attribute or 32.
template <typename T, size_t N>
void WriteSlots(ArchiveWriter& w, const boost::container::static_vector<T, N>& values) {
    std::array<T, N> slots{};
    std::copy(values.begin(), values.end(), slots.begin());
    w.WriteBytes(slots.data(), sizeof(slots));
    w.Write(u64{values.size()});
}

// The count follows the slots, so the whole block is read before the count can be judged. A count
// of N is still valid; a larger one would run past both the array and the vector's capacity, so it
// is refused before assign.
template <typename T, size_t N>
bool ReadSlots(ArchiveReader& r, boost::container::static_vector<T, N>& values) {
    std::array<T, N> slots{};
    u64 count = 0;
    if (!r.ReadBytes(slots.data(), sizeof(slots)) || !r.Read(count) || count > N) {
        r.Fail();
        return false;
    }
    values.assign(slots.begin(), slots.begin() + count);
    return true;
}

void WriteWords(ArchiveWriter& w, const std::vector<u32>& words) {
    w.WriteArray(std::span<const u32>{words});
}

// The count is limited before resize, so a damaged one cannot ask for a huge allocation. No words
// is valid and means the stage has no auxiliary shader; otherwise the first word must be the
// SPIR-V magic number, looked at only once the bytes were read.
bool ReadWords(ArchiveReader& r, std::vector<u32>& words) {
    u64 count = 0;
    if (!r.ReadCount(count, sizeof(u32), kMaxAuxiliarySpirvWords)) {
        return false;
    }
    words.resize(count);
    return r.ReadBytes(words.data(), count * sizeof(u32)) &&
           (words.empty() || words[0] == 0x07230203u);
}

// Locations and bindings must lie below 32: 31 passes, 32 fails. An undefined format is refused
// here, although the key's own vertex formats may be zero, because each attribute listed here is
// in use.
bool VertexInputsValid(const GraphicsSerialization& s, std::string* why) {
    for (const auto& a : s.attributes) {
        const u32 format = StoredField(a, offsetof(VkVertexInputAttributeDescription, format));
        if (a.location >= kMaxVertexInputs || a.binding >= kMaxVertexInputs ||
            format == VK_FORMAT_UNDEFINED || format > kMaxCoreFormat) {
            return Fail(why, "vertex attribute out of range");
        }
    }
    for (const auto& b : s.bindings) {
        if (b.binding >= kMaxVertexInputs ||
            StoredField(b, offsetof(VkVertexInputBindingDescription, inputRate)) >
                VK_VERTEX_INPUT_RATE_INSTANCE) {
            return Fail(why, "vertex binding out of range");
        }
    }
    for (const auto& d : s.divisors) {
        if (d.binding >= kMaxVertexInputs) {
            return Fail(why, "vertex divisor out of range");
        }
    }
    return true;
}

// Exactly one sample bit must be set and it must be among the supported ones. With supported =
// 0x7, samples = 4 passes, 8 fails as unsupported and 6 fails for having two bits. The booleans
// are 32-bit fields, so anything above 1 is refused. On success the state is also changed: its
// pointers are cleared.
bool MultisampleValid(VkPipelineMultisampleStateCreateInfo& ms, VkSampleCountFlags supported,
                      std::string* why) {
    using State = VkPipelineMultisampleStateCreateInfo;
    const u32 samples = StoredField(ms, offsetof(State, rasterizationSamples));
    if (StoredField(ms, offsetof(State, sType)) !=
            VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO ||
        ms.flags != 0 ||
        std::popcount(samples) != 1 || (samples & supported) == 0 ||
        ms.sampleShadingEnable > 1 || ms.alphaToCoverageEnable > 1 || ms.alphaToOneEnable > 1) {
        return Fail(why, "bad multisample state");
    }
    // Whatever the file held, no pointer of it is ever followed.
    ms.pNext = nullptr;
    ms.pSampleMask = nullptr;
    return true;
}

} // namespace

// Checks ranges only, not whether the fields fit each other. Unused bits and padding must be zero
// because keys are hashed and compared as raw bytes: a key with a stray bit would never equal one
// built from a cleared record.
bool GraphicsKeyPlausible(const GraphicsPipelineKey& key) {
    auto sample_ok = [](u8 s) { return s >= 1 && s <= 16 && std::has_single_bit(s); };
    // The overall and depth sample counts must be 1, 2, 4, 8 or 16. The shifts follow the key's
    // bit layouts: depth_stencil uses bits 0-3 and raster_state bits 0-9, so whatever is left
    // above them must be zero.
    if (key.num_color_attachments > GraphicsPipelineKey::kMaxColorTargets ||
        key.patch_control_points > 32 || key.padding[0] != 0 || key.padding[1] != 0 ||
        !sample_ok(key.num_samples) || !sample_ok(key.depth_samples) || key.mrt_mask > 0xFF ||
        (key.depth_stencil >> 4) != 0 || (key.raster_state >> 10) != 0 ||
        key.stage_hashes[static_cast<u32>(Shader::SwStage::Compute)] != 0) {
        return false;
    }
    for (u32 i = 0; i < GraphicsPipelineKey::kMaxColorTargets; ++i) {
        // Unlike the two counts above, a colour sample count may be zero.
        if (key.color_samples[i] != 0 && !sample_ok(key.color_samples[i])) {
            return false;
        }
        // The target's fields fill 6 + 4 + 3 + 4 + 1 = 18 bits, and a write mask has one bit for
        // each of four components.
        if ((key.color_targets[i].format >> 18) != 0 || key.write_masks[i] > 0xF) {
            return false;
        }
    }
    // Zero, VK_FORMAT_UNDEFINED, passes here.
    for (const u32 format : key.vertex_formats) {
        if (format > kMaxCoreFormat) {
            return false;
        }
    }
    return true;
}

// Without tessellation words a record is 8 + 344 + 520 + 392 + 264 + 48 + 8 + 8 = 1592 bytes. A
// new field needs a matching read in DecodePipelineRecord and a new kPipelineKeyVersion.
std::vector<u8> EncodeGraphicsRecord(const GraphicsPipelineKey& key,
                                     const GraphicsSerialization& support) {
    ArchiveWriter w;
    w.Write(kPipelineKeyVersion);
    w.Write(static_cast<u32>(PipelineRecord::Kind::Graphics));
    w.Write(key);
    WriteSlots(w, support.attributes);
    WriteSlots(w, support.bindings);
    WriteSlots(w, support.divisors);
    // The pointers are cleared in a copy: addresses mean nothing in a later run and would make
    // equal states encode to different bytes.
    VkPipelineMultisampleStateCreateInfo ms = support.multisample;
    ms.pNext = nullptr;
    ms.pSampleMask = nullptr;
    w.Write(ms);
    WriteWords(w, support.tcs_spirv);
    WriteWords(w, support.tes_spirv);
    return w.Take();
}

std::vector<u8> EncodeComputeRecord(const ComputePipelineKey& key) {
    ArchiveWriter w;
    w.Write(kPipelineKeyVersion);
    w.Write(static_cast<u32>(PipelineRecord::Kind::Compute));
    w.Write(key.program_hash);
    return w.Take();
}

// The version is compared before anything else is read, as the rest of the layout depends on it.
// The record is handed out only after every check has passed, so a caller never sees a half-filled
// one.
std::optional<PipelineRecord> DecodePipelineRecord(std::span<const u8> bytes,
                                                   VkSampleCountFlags sample_counts,
                                                   std::string* why) {
    ArchiveReader r{bytes};
    u32 version = 0;
    u32 kind = 0;
    if (!r.Read(version) || version != kPipelineKeyVersion) {
        Fail(why, "other version");
        return std::nullopt;
    }
    // Checked as a number before the cast, so that the enumeration only ever holds one of its two
    // named values.
    if (!r.Read(kind) || kind > 1) {
        Fail(why, "unknown kind");
        return std::nullopt;
    }
    PipelineRecord record;
    record.kind = static_cast<PipelineRecord::Kind>(kind);
    if (record.kind == PipelineRecord::Kind::Compute) {
        // A zero hash is refused, as zero stands for an absent stage in graphics keys.
        if (!r.Read(record.compute.program_hash) || record.compute.program_hash == 0) {
            Fail(why, "damaged compute record");
            return std::nullopt;
        }
    } else {
        GraphicsSerialization& s = record.support;
        if (!r.Read(record.graphics) || !ReadSlots(r, s.attributes) || !ReadSlots(r, s.bindings) ||
            !ReadSlots(r, s.divisors) || !r.Read(s.multisample) || !ReadWords(r, s.tcs_spirv) ||
            !ReadWords(r, s.tes_spirv)) {
            Fail(why, "truncated or damaged graphics record");
            return std::nullopt;
        }
        if (!GraphicsKeyPlausible(record.graphics)) {
            Fail(why, "implausible graphics key");
            return std::nullopt;
        }
        // Both helpers fill in the reason themselves, so none is set here.
        if (!VertexInputsValid(s, why) || !MultisampleValid(s.multisample, sample_counts, why)) {
            return std::nullopt;
        }
    }
    // Reached by both kinds: a record must be used up to its last byte.
    if (r.Remaining() != 0) {
        Fail(why, "trailing bytes");
        return std::nullopt;
    }
    return record;
}

// Only the bytes ahead of `reserved` are compared, so a profile field placed after it would go
// unnoticed. Emptiness is tested before size, to tell an absent profile from one of another size.
ProfileCheck CheckStoredProfile(std::span<const u8> stored, const Shader::Profile& current) {
    if (stored.empty()) {
        return ProfileCheck::Missing;
    }
    if (stored.size() != sizeof(Shader::Profile)) {
        return ProfileCheck::WrongSize;
    }
    return std::memcmp(stored.data(), &current, offsetof(Shader::Profile, reserved)) == 0
               ? ProfileCheck::Matches
               : ProfileCheck::Differs;
}

// Keeps the full profile size, which CheckStoredProfile requires, but leaves everything from
// `reserved` on zero. Stray values there thus cannot change the profile hash in the stamp.
std::vector<u8> EncodeProfile(const Shader::Profile& profile) {
    std::vector<u8> bytes(sizeof(Shader::Profile), 0);
    std::memcpy(bytes.data(), &profile, offsetof(Shader::Profile, reserved));
    return bytes;
}

// The order and width of these fields are part of the stamp: changing either changes the bytes, so
// existing stores no longer match.
std::vector<u8> EncodeStoreStamp(const Shader::Profile& profile) {
    constexpr u32 kStampMagic = 0x504D5453; // "STMP"
    const std::vector<u8> stored_profile = EncodeProfile(profile);
    ArchiveWriter w;
    w.Write(kStampMagic);
    w.Write(kStoreFormatVersion);
    w.Write(kPipelineKeyVersion);
    w.Write(kShaderMetaVersion);
    w.Write(kShaderBinaryVersion);
    w.Write(Shader::kTranslatorVersion);
    w.Write(Shader::kEmitterVersion);
    w.Write(u32{0});
    w.Write(u64{XXH3_64bits(stored_profile.data(), stored_profile.size())});
    return w.Take();
}

// The hash is taken before the record grows, so it covers the record alone. A 16-byte compute
// record becomes 24 bytes with its seal at offset 16.
std::vector<u8> SealPipelineRecord(std::vector<u8> record) {
    const u64 seal = XXH3_64bits(record.data(), record.size());
    const size_t at = record.size();
    record.resize(at + sizeof(seal));
    std::memcpy(record.data() + at, &seal, sizeof(seal));
    return record;
}

// The result is a view into `blob`, which must outlive it. A blob of eight bytes or fewer has no
// room for a record beside the seal. The seal is copied out because its offset need not be
// aligned.
std::optional<std::span<const u8>> UnsealPipelineRecord(std::span<const u8> blob) {
    if (blob.size() <= sizeof(u64)) {
        return std::nullopt;
    }
    const std::span<const u8> record = blob.first(blob.size() - sizeof(u64));
    u64 seal = 0;
    std::memcpy(&seal, blob.data() + record.size(), sizeof(seal));
    if (XXH3_64bits(record.data(), record.size()) != seal) {
        return std::nullopt;
    }
    return record;
}

// The width of 18 includes the "0x", which leaves 16 zero-padded digits: 0x2a gives
// "g_0x000000000000002a".
std::string GraphicsRecordName(u64 key_hash) {
    return fmt::format("g_{:#018x}", key_hash);
}
std::string ComputeRecordName(u64 program_hash) {
    return fmt::format("c_{:#018x}", program_hash);
}
std::string MetaRecordName(u64 stage_hash) {
    return fmt::format("{:#018x}", stage_hash);
}
// The permutation is decimal and unpadded: hash 0x2a with permutation 3 gives
// "0x000000000000002a_3".
std::string SpirvRecordName(u64 program_hash, u64 permutation) {
    return fmt::format("{:#018x}_{}", program_hash, permutation);
}

} // namespace Vulkan

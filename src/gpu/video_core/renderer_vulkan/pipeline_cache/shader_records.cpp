/*
 * Stores a shader permutation's specialization and program description as one meta record, and
 * checks every part of it when reading it back. EncodeShaderMeta and DecodeShaderMeta must keep
 * the same field order. Around the encoded record, SealShaderMeta adds the hash of the matching
 * SPIR-V and a seal over both; UnsealShaderMeta checks the seal and returns the record for
 * decoding, along with that hash. SPIR-V words are held in a blob of their own, which
 * DecodeSpirvBlob checks.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_records.h"

#include <cstring>

#include <xxhash.h>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/archive.h"

namespace Vulkan {

namespace {

// Written ahead of fetch data that is present; zero is written when there is none.
constexpr u64 kFetchMarker = 104;
constexpr u32 kUserDataRegisters = 16;
constexpr u32 kVertexTableInUserData = 104;
constexpr u64 kMaxStoredAttributes = 32;
// Both the width of the presence bitset and the length of its stored text, one character per bit.
constexpr u64 kPresenceBits = 128;
constexpr u64 kMaxFmasks = 8;
/// The stored Info: its plain part, user data and gather description.
constexpr u64 kMaxInfoBytes = u64{1} << 20;

template <typename Vector>
void WriteVector(ArchiveWriter& w, const Vector& values) {
    using T = typename Vector::value_type;
    w.WriteArray(std::span<const T>{values.data(), values.size()});
}

/// The fetch marker, then (when present) the code size, the two offset
/// registers, the attribute count and each attribute's eight bytes.
void WriteFetch(ArchiveWriter& w, const Shader::StageSpecialization& spec) {
    w.Write(spec.has_fetch ? kFetchMarker : u64{0});
    if (!spec.has_fetch) {
        return;
    }
    w.Write(spec.fetch.size);
    w.Write(spec.fetch.vertex_offset_sgpr);
    w.Write(spec.fetch.instance_offset_sgpr);
    w.Write(u64{spec.fetch.attributes.size()});
    w.WriteBytes(spec.fetch.attributes.data(),
                 spec.fetch.attributes.size() * sizeof(Shader::Gcn::VertexAttribute));
}

/// A user-data register the rasterizer may write, or none.
bool OffsetRegisterValid(u8 sgpr) {
    return sgpr == Shader::Gcn::FetchShaderData::NO_REGISTER || sgpr < kUserDataRegisters;
}

// Unless it is the special value, sgpr_base stands for two consecutive registers, and the second
// must also be below 16: 14 passes, 15 fails.
bool AttributeValid(const Shader::Gcn::VertexAttribute& a) {
    const bool table_valid =
        a.sgpr_base == kVertexTableInUserData || u32{a.sgpr_base} + 1 < kUserDataRegisters;
    return table_valid && a.num_elements >= 1 && a.num_elements <= 4 && a.data_format < 16 &&
           a.num_format < 8;
}

// A zero marker ends the block at once and leaves the fetch data as it was on entry. Attributes
// are appended, so their list must be empty beforehand; DecodeShaderMeta resets the specialization
// first.
bool ReadFetch(ArchiveReader& r, Shader::StageSpecialization& spec) {
    u64 marker = 0;
    if (!r.Read(marker)) {
        return false;
    }
    spec.has_fetch = marker != 0;
    if (!spec.has_fetch) {
        return true;
    }
    u64 count = 0;
    if (!r.Read(spec.fetch.size) || !r.Read(spec.fetch.vertex_offset_sgpr) ||
        !r.Read(spec.fetch.instance_offset_sgpr) ||
        !r.ReadCount(count, sizeof(Shader::Gcn::VertexAttribute), kMaxStoredAttributes)) {
        return false;
    }
    for (u64 i = 0; i < count; ++i) {
        Shader::Gcn::VertexAttribute attribute{};
        r.Read(attribute);
        if (!AttributeValid(attribute)) {
            return false;
        }
        spec.fetch.attributes.push_back(attribute);
    }
    // The size and offset registers are judged only after the attributes have been read. A fetch
    // shader of zero size is refused, since the marker said there is one.
    return spec.fetch.size != 0 && spec.fetch.size <= Shader::Gcn::MAX_FETCH_SHADER_SIZE &&
           OffsetRegisterValid(spec.fetch.vertex_offset_sgpr) &&
           OffsetRegisterValid(spec.fetch.instance_offset_sgpr);
}

// A stored enumeration can hold any number, so both stages are compared as unsigned values; one
// equal to the stage count already fails.
bool StageValid(const Shader::RuntimeInfo& runtime) {
    return static_cast<u32>(runtime.stage) < Shader::NUM_SW_STAGES &&
           static_cast<u32>(runtime.hw_stage) < Shader::NUM_HW_STAGES;
}

} // namespace

std::vector<u8> EncodeShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                                 u64 stage_hash, u64 permutation) {
    ArchiveWriter w;
    w.Write(kShaderMetaVersion);
    w.Write(kShaderBinaryVersion);
    w.Write(stage_hash);
    w.Write(permutation);
    w.Write(spec.start);
    w.Write(spec.runtime_info);
    // to_string puts the highest bit first, the order in which the bitset constructor reads it
    // back.
    w.WriteString(spec.presence.to_string());
    WriteFetch(w, spec);
    WriteVector(w, spec.vs_attribs);
    WriteVector(w, spec.buffers);
    WriteVector(w, spec.images);
    WriteVector(w, spec.fmasks);
    WriteVector(w, spec.samplers);
    // Serialized into a buffer of its own because its size has to be written ahead of it.
    std::vector<u8> stored;
    info.Serialize(stored);
    w.Write(u64{stored.size()});
    w.WriteBytes(stored.data(), stored.size());
    return w.Take();
}

// On failure `info`, `spec`, `permutation` and the stage hash may already be partly filled, so
// callers may use them only when this returns true. On success `spec` points at `info`, which must
// therefore outlive it and stay in place.
bool DecodeShaderMeta(std::span<const u8> bytes, Shader::Info& info,
                      Shader::StageSpecialization& spec, u64& permutation, std::string* why,
                      u64* stored_stage_hash) {
    ArchiveReader r{bytes};
    u32 meta_version = 0;
    u32 binary_version = 0;
    u64 stage_hash = 0;
    if (!r.Read(meta_version) || !r.Read(binary_version) || meta_version != kShaderMetaVersion ||
        binary_version != kShaderBinaryVersion) {
        return Fail(why, "other version");
    }
    if (!r.Read(stage_hash) || !r.Read(permutation) || permutation >= kMaxStoredPermutations) {
        return Fail(why, "bad permutation index");
    }
    if (stored_stage_hash) {
        *stored_stage_hash = stage_hash;
    }
    spec = {};
    std::string presence;
    // The text must be exactly 128 characters of 0 and 1; the bitset constructor below throws on
    // any other character.
    if (!r.Read(spec.start) || !r.Read(spec.runtime_info) ||
        !r.ReadString(presence, kPresenceBits) || presence.size() != kPresenceBits ||
        presence.find_first_not_of("01") != std::string::npos) {
        return Fail(why, "damaged specialization");
    }
    if (!StageValid(spec.runtime_info)) {
        return Fail(why, "stage out of range");
    }
    spec.presence = std::bitset<kPresenceBits>{presence};
    if (!ReadFetch(r, spec)) {
        return Fail(why, "damaged fetch-shader data");
    }
    // One entry belongs to each fetched attribute: three attributes need three entries, and
    // without fetch data the list must be empty.
    if (!r.ReadArray<Shader::VsAttribSpecialization>(spec.vs_attribs, kMaxStoredAttributes) ||
        spec.vs_attribs.size() != spec.fetch.attributes.size()) {
        return Fail(why, "damaged vertex attributes");
    }
    if (!r.ReadArray<Shader::BufferSpecialization>(spec.buffers, Shader::Info::MAX_BUFFERS) ||
        !r.ReadArray<Shader::ImageSpecialization>(spec.images, Shader::Info::MAX_IMAGES) ||
        !r.ReadArray<Shader::FMaskSpecialization>(spec.fmasks, kMaxFmasks) ||
        !r.ReadArray<Shader::SamplerSpecialization>(spec.samplers, Shader::Info::MAX_SAMPLERS)) {
        return Fail(why, "damaged specialization lists");
    }
    u64 info_size = 0;
    // The description is the last field, so its size must equal what is left. This refuses a
    // truncated record and one with extra bytes alike.
    if (!r.ReadCount(info_size, 1, kMaxInfoBytes) || info_size != r.Remaining()) {
        return Fail(why, "damaged program description");
    }
    if (!info.Restore(r.Take(info_size))) {
        return Fail(why, "program description rejected");
    }
    // Each part may be valid alone and still belong to another program. The stages and the buffer,
    // image and sampler counts must therefore agree, and fetch data is accepted only for a vertex
    // stage whose program has a fetch shader.
    if (spec.runtime_info.stage != info.l_stage || spec.runtime_info.hw_stage != info.stage ||
        spec.buffers.size() != info.buffers.size() || spec.images.size() != info.images.size() ||
        spec.samplers.size() != info.samplers.size() ||
        (spec.has_fetch && (info.l_stage != Shader::SwStage::Vertex || !info.has_fetch_shader))) {
        return Fail(why, "specialization does not describe the program");
    }
    spec.info = &info;
    // Run last, once the lists are filled and `info` is set.
    spec.ComputeSig();
    return true;
}

u64 SpirvContentHash(std::span<const u32> words) {
    return XXH3_64bits(words.data(), words.size_bytes());
}

// The seal covers the SPIR-V hash as well as the record. For a 100-byte record the hash goes to
// offset 100 and the seal of the first 108 bytes to offset 108, 116 bytes in all.
std::vector<u8> SealShaderMeta(std::vector<u8> record, u64 spirv_hash) {
    const size_t at = record.size();
    record.resize(at + 2 * sizeof(u64));
    std::memcpy(record.data() + at, &spirv_hash, sizeof(u64));
    const u64 seal = XXH3_64bits(record.data(), at + sizeof(u64));
    std::memcpy(record.data() + at + sizeof(u64), &seal, sizeof(u64));
    return record;
}

// `spirv_hash` is written only when the seal matches. The returned view leaves out the 16-byte
// trailer and points into `bytes`, which must outlive it.
std::optional<std::span<const u8>> UnsealShaderMeta(std::span<const u8> bytes, u64& spirv_hash) {
    constexpr size_t kTrailer = 2 * sizeof(u64);
    if (bytes.size() <= kTrailer) {
        return std::nullopt;
    }
    const size_t record = bytes.size() - kTrailer;
    u64 seal = 0;
    std::memcpy(&seal, bytes.data() + record + sizeof(u64), sizeof(u64));
    if (XXH3_64bits(bytes.data(), record + sizeof(u64)) != seal) {
        return std::nullopt;
    }
    std::memcpy(&spirv_hash, bytes.data() + record, sizeof(u64));
    return bytes.first(record);
}

// An empty result means the blob was refused. Twenty bytes is the five-word SPIR-V header, the
// least a module can have. The bytes are copied into words because the input need not be aligned
// for u32 access.
std::vector<u32> DecodeSpirvBlob(std::span<const u8> bytes) {
    if (bytes.size() < 20 || bytes.size() % 4 != 0) {
        return {};
    }
    std::vector<u32> words(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    if (words[0] != 0x07230203u) {
        return {};
    }
    return words;
}

} // namespace Vulkan

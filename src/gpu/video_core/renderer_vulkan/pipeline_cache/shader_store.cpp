/*
 * Keeps the shaders and pipelines of a run on disk and hands them back at the next start. Open
 * comes first: it decides from the stored profile and stamp whether old blobs may be used, and
 * sets the sample counts that WarmUp decodes with. While the store is open, the Register calls
 * save pipeline records and SPIR-V at once, but a description waits until its SPIR-V is registered
 * too, since it is sealed with that SPIR-V's hash. WarmUp walks the pipeline records, reads the
 * shaders they name through LoadStage and passes the result to the sink.
 */
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_store.h"

#include <string>

#include "gpu/shim/log.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/stored_spirv_check.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"

namespace Vulkan {

ShaderStore::OpenResult ShaderStore::Open(const std::filesystem::path& folder,
                                          const Shader::Profile& profile,
                                          VkSampleCountFlags sample_counts) {
    sample_counts_ = sample_counts;
    // Halves left waiting by an earlier store must not pair with shaders of this one, so both maps
    // start empty.
    spirv_hashes_.clear();
    pending_meta_.clear();
    if (!blobs_.Open(folder)) {
        return OpenResult::Unusable;
    }
    const std::vector<u8> stored = blobs_.Load(BlobKind::Bin, "profile");
    const std::vector<u8> stamp = EncodeStoreStamp(profile);
    // Removal comes first, or the profile and stamp just saved would go with the old blobs.
    const auto begin_again = [&] {
        // Records of an unknown build may hold other offsets and code: none
        // of them is kept.
        blobs_.RemoveAllBlobs();
        blobs_.Save(BlobKind::Bin, "profile", EncodeProfile(profile));
        blobs_.Save(BlobKind::Bin, "stamp", stamp);
    };
    switch (CheckStoredProfile(stored, profile)) {
    case ProfileCheck::Missing:
        begin_again();
        return OpenResult::Fresh;
    case ProfileCheck::Matches:
        // Reached only with an equal profile, so a differing stamp means the same host under
        // another build.
        if (blobs_.Load(BlobKind::Bin, "stamp") != stamp) {
            LOG_WARNING(Render_Vulkan,
                        "Pipeline cache was written by another build. Rebuilding the cache");
            begin_again();
            return OpenResult::Rebuilt;
        }
        return OpenResult::Compatible;
    case ProfileCheck::WrongSize:
        LOG_WARNING(Render_Vulkan,
                    "Pipeline cache profile has unexpected size ({} != {}). Ignoring the cache",
                    stored.size(), sizeof(Shader::Profile));
        break;
    case ProfileCheck::Differs:
        LOG_WARNING(Render_Vulkan,
                    "Pipeline cache isn't compatible with current system. Ignoring the cache");
        break;
    }
    // Nothing is written this run; the next start finds an empty store and
    // begins again with the current profile.
    blobs_.RemoveAllBlobs();
    // With the store closed, the Register calls and WarmUp return at their first test.
    blobs_.Close();
    return OpenResult::Incompatible;
}

// Descriptions still waiting for their SPIR-V are not written here; they stay in memory until the
// next Open clears them.
void ShaderStore::Close() {
    blobs_.Close();
}

// Both Register paths end here, whichever half came second.
void ShaderStore::SaveSealedMeta(u64 stage_hash, std::vector<u8> record, u64 spirv_hash) {
    blobs_.Save(BlobKind::Meta, MetaRecordName(stage_hash),
                SealShaderMeta(std::move(record), spirv_hash));
}

void ShaderStore::RegisterShaderMeta(const Shader::Info& info,
                                     const Shader::StageSpecialization& spec, u64 stage_hash,
                                     u64 permutation) {
    if (!blobs_.IsOpen()) {
        return;
    }
    std::vector<u8> record = EncodeShaderMeta(info, spec, stage_hash, permutation);
    // RegisterShaderBinary gets no stage hash, so the two halves meet under a key that both can
    // compute. LoadStage later demands that stage_hash equals this value.
    const u64 described = StageHash(info.pgm_hash, static_cast<u32>(permutation));
    // The SPIR-V came first. Its hash is read before the erase ends the iterator, and is used up
    // by this description.
    if (const auto it = spirv_hashes_.find(described); it != spirv_hashes_.end()) {
        SaveSealedMeta(stage_hash, std::move(record), it->second);
        spirv_hashes_.erase(it);
        return;
    }
    // The description came first. If the run ends before its SPIR-V arrives, this record is never
    // written.
    pending_meta_.insert_or_assign(described, PendingMeta{stage_hash, std::move(record)});
}

void ShaderStore::RegisterShaderBinary(std::span<const u32> spirv, u64 program_hash,
                                       u64 permutation) {
    if (!blobs_.IsOpen()) {
        return;
    }
    const auto* bytes = reinterpret_cast<const u8*>(spirv.data());
    // Saved whether or not the description is known yet. The words go out in host byte order, so
    // 100 words make 400 bytes.
    blobs_.Save(BlobKind::Spv, SpirvRecordName(program_hash, permutation),
                std::vector<u8>(bytes, bytes + spirv.size_bytes()));
    const u64 described = StageHash(program_hash, static_cast<u32>(permutation));
    const u64 spirv_hash = SpirvContentHash(spirv);
    if (const auto it = pending_meta_.find(described); it != pending_meta_.end()) {
        // value() gives mutable access, which the arrow of a robin_map iterator does not, so the
        // record can be moved. It must leave the entry before the erase destroys it.
        PendingMeta pending = std::move(it.value());
        pending_meta_.erase(it);
        SaveSealedMeta(pending.stage_hash, std::move(pending.record), spirv_hash);
        return;
    }
    spirv_hashes_.insert_or_assign(described, spirv_hash);
}

// The tessellation SPIR-V in `support` travels inside the pipeline record and not as a .spv file,
// which is why WarmUp checks it apart from the stages.
void ShaderStore::RegisterGraphicsPipeline(const GraphicsPipelineKey& key, u64 key_hash,
                                           const GraphicsSerialization& support) {
    if (!blobs_.IsOpen()) {
        return;
    }
    blobs_.Save(BlobKind::Key, GraphicsRecordName(key_hash),
                SealPipelineRecord(EncodeGraphicsRecord(key, support)));
}

// The program hash names the record and is also what WarmUp passes to LoadStage as the stage hash,
// so it must be the hash the description was registered under.
void ShaderStore::RegisterComputePipeline(const ComputePipelineKey& key) {
    if (!blobs_.IsOpen()) {
        return;
    }
    blobs_.Save(BlobKind::Key, ComputeRecordName(key.program_hash),
                SealPipelineRecord(EncodeComputeRecord(key)));
}

// `spirv_name` is absent while the SPIR-V's name is unknown or belongs to another shader, as it is
// built from the decoded program hash and permutation. Then only the description is removed.
void ShaderStore::DropStage(u64 stage_hash, std::optional<std::string> spirv_name,
                            std::string_view why) {
    LOG_WARNING(Render_Vulkan, "Dropped stored shader {:#x}: {}; it is translated again",
                stage_hash, why);
    blobs_.Remove(BlobKind::Meta, MetaRecordName(stage_hash));
    if (spirv_name) {
        blobs_.Remove(BlobKind::Spv, *spirv_name);
    }
}

// Each check relies on the one before: seal, decoding, stage, hashes, then the SPIR-V. Both files
// pass through read_buffer_, so two calls must not overlap.
std::optional<StoredStage> ShaderStore::LoadStage(u64 stage_hash, Shader::SwStage expected) {
    if (!blobs_.LoadInto(BlobKind::Meta, MetaRecordName(stage_hash), read_buffer_)) {
        DropStage(stage_hash, std::nullopt, "its description is missing, empty or unreadable");
        return std::nullopt;
    }
    u64 spirv_hash = 0;
    const std::optional<std::span<const u8>> record = UnsealShaderMeta(read_buffer_, spirv_hash);
    if (!record) {
        DropStage(stage_hash, std::nullopt, "its description is damaged or was edited");
        return std::nullopt;
    }
    StoredStage stage;
    // The Info starts blank but for the expected stage, and the decoder fills it. The
    // specialization points at this Info; holding it on the heap keeps the address fixed while the
    // StoredStage is moved into the sink.
    stage.info = std::make_unique<Shader::Info>(Shader::HwStage::Vertex, expected, 0, 0,
                                                std::span<const u32>{});
    std::string why;
    u64 stored_stage_hash = 0;
    if (!DecodeShaderMeta(*record, *stage.info, stage.spec, stage.permutation, &why,
                          &stored_stage_hash)) {
        DropStage(stage_hash, std::nullopt, why);
        return std::nullopt;
    }
    // The name must be what the record describes: another program or
    // permutation under this name would be served for the wrong shader.
    if (stage.info->l_stage != expected) {
        DropStage(stage_hash, std::nullopt, "it describes another stage");
        return std::nullopt;
    }
    // The first test uses the hash the record says it was written under, the second the hash
    // computed from what it describes. A .meta file renamed from shader A to shader B still says A
    // and fails.
    if (stored_stage_hash != stage_hash ||
        StageHash(stage.info->pgm_hash, static_cast<u32>(stage.permutation)) != stage_hash) {
        DropStage(stage_hash, std::nullopt, "it describes another shader");
        return std::nullopt;
    }
    const std::string spirv_name = SpirvRecordName(stage.info->pgm_hash, stage.permutation);
    // The description was decoded: the buffer takes the SPIR-V file now.
    blobs_.LoadInto(BlobKind::Spv, spirv_name, read_buffer_);
    stage.spirv = DecodeSpirvBlob(read_buffer_);
    if (stage.spirv.empty()) {
        DropStage(stage_hash, spirv_name, "its SPIR-V file is missing or damaged");
        return std::nullopt;
    }
    // A whole, well-formed module of another permutation passes the decoding above but fails here.
    if (SpirvContentHash(stage.spirv) != spirv_hash) {
        DropStage(stage_hash, spirv_name, "its SPIR-V file is not the one it was stored with");
        return std::nullopt;
    }
    // The hash shows only that this is the module that was registered, not that its instructions
    // are well formed.
    if (!StoredSpirvValid(stage.spirv)) {
        DropStage(stage_hash, spirv_name, "its SPIR-V is malformed");
        return std::nullopt;
    }
    return stage;
}

WarmUpResult ShaderStore::WarmUp(WarmUpSink& sink) {
    WarmUpResult result;
    if (!blobs_.IsOpen()) {
        return result;
    }
    blobs_.ForEachBlob(BlobKind::Key, [&](std::string_view name, std::vector<u8> bytes) {
        ++result.read;
        // Why the record itself is dropped; empty while nothing is wrong with it.
        std::string why;
        std::optional<PipelineRecord> record;
        if (bytes.empty()) {
            why = "it is empty or unreadable";
        } else if (const std::optional<std::span<const u8>> sealed = UnsealPipelineRecord(bytes);
                   !sealed) {
            why = "it was changed after it was written";
        } else {
            record = DecodePipelineRecord(*sealed, sample_counts_, &why);
            // The decoder may refuse without a reason; the fallback text makes sure the drop is
            // logged below.
            if (!record && why.empty()) {
                why = "it cannot be decoded";
            }
        }
        bool loaded = false;
        bool duplicate = false;
        if (record && record->kind == PipelineRecord::Kind::Compute) {
            std::optional<StoredStage> stage =
                LoadStage(record->compute.program_hash, Shader::SwStage::Compute);
            // When the stage did not load, `why` stays empty because DropStage has already logged
            // the cause.
            loaded = stage && sink.LoadCompute(record->compute, std::move(*stage), duplicate);
        } else if (record) {
            std::array<std::optional<StoredStage>, Shader::NUM_SW_STAGES> stages;
            const auto& s = record->support;
            // An empty module means there is none to check, and StoredSpirvValid would refuse it.
            // Testing this before the stages are read means a malformed one costs no shader loads.
            bool complete = (s.tcs_spirv.empty() || StoredSpirvValid(s.tcs_spirv)) &&
                            (s.tes_spirv.empty() || StoredSpirvValid(s.tes_spirv));
            if (!complete) {
                why = "its tessellation SPIR-V is malformed";
            }
            // The index is the SwStage itself, and a zero hash leaves its slot empty. The loop
            // ends at the first stage that fails: with a damaged shader in slot 0, the one in slot
            // 2 is not read.
            for (u32 i = 0; i < Shader::NUM_SW_STAGES && complete; ++i) {
                const u64 hash = record->graphics.stage_hashes[i];
                if (hash != 0) {
                    stages[i] = LoadStage(hash, static_cast<Shader::SwStage>(i));
                    complete = stages[i].has_value();
                }
            }
            loaded = complete && sink.LoadGraphics(*record, std::move(stages), duplicate);
        }
        // Each record ends in exactly one of the three counts, so they add up to `read`: 10 read
        // with 7 loaded and 1 duplicate leave 2 stale.
        if (loaded) {
            ++result.loaded;
        } else if (duplicate) {
            // The key is already in the cache, so nothing is wrong with the record and its file
            // stays.
            ++result.duplicates;
        } else {
            // Its pipeline is made again when a draw needs it.
            ++result.stale;
            // A shader it needed was dropped with its own line; a sink that
            // refused the pipeline said why.
            if (!why.empty()) {
                LOG_WARNING(Render_Vulkan, "Dropped stored pipeline {}: {}", name, why);
            }
            blobs_.Remove(BlobKind::Key, name);
        }
    });
    LOG_INFO(Render_Vulkan, "Preloaded {} pipelines", result.loaded);
    if (result.stale != 0) {
        LOG_WARNING(Render_Vulkan,
                    "{} stale pipelines were found. Consider re-generating the cache",
                    result.stale);
    }
    return result;
}

} // namespace Vulkan

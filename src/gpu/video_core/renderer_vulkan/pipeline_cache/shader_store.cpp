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
    if (!blobs_.Open(folder)) {
        return OpenResult::Unusable;
    }
    const std::vector<u8> stored = blobs_.Load(BlobKind::Bin, "profile");
    switch (CheckStoredProfile(stored, profile)) {
    case ProfileCheck::Missing:
        blobs_.Save(BlobKind::Bin, "profile", EncodeProfile(profile));
        return OpenResult::Fresh;
    case ProfileCheck::Matches:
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
    blobs_.Close();
    return OpenResult::Incompatible;
}

void ShaderStore::Close() {
    blobs_.Close();
}

void ShaderStore::RegisterShaderMeta(const Shader::Info& info,
                                     const Shader::StageSpecialization& spec, u64 stage_hash,
                                     u64 permutation) {
    if (!blobs_.IsOpen()) {
        return;
    }
    blobs_.Save(BlobKind::Meta, MetaRecordName(stage_hash),
                EncodeShaderMeta(info, spec, stage_hash, permutation));
}

void ShaderStore::RegisterShaderBinary(std::span<const u32> spirv, u64 program_hash,
                                       u64 permutation) {
    if (!blobs_.IsOpen()) {
        return;
    }
    const auto* bytes = reinterpret_cast<const u8*>(spirv.data());
    blobs_.Save(BlobKind::Spv, SpirvRecordName(program_hash, permutation),
                std::vector<u8>(bytes, bytes + spirv.size_bytes()));
}

void ShaderStore::RegisterGraphicsPipeline(const GraphicsPipelineKey& key, u64 key_hash,
                                           const GraphicsSerialization& support) {
    if (!blobs_.IsOpen()) {
        return;
    }
    blobs_.Save(BlobKind::Key, GraphicsRecordName(key_hash), EncodeGraphicsRecord(key, support));
}

void ShaderStore::RegisterComputePipeline(const ComputePipelineKey& key) {
    if (!blobs_.IsOpen()) {
        return;
    }
    blobs_.Save(BlobKind::Key, ComputeRecordName(key.program_hash), EncodeComputeRecord(key));
}

std::optional<StoredStage> ShaderStore::LoadStage(u64 stage_hash, Shader::SwStage expected) {
    const std::vector<u8> meta = blobs_.Load(BlobKind::Meta, MetaRecordName(stage_hash));
    if (meta.empty()) {
        return std::nullopt;
    }
    StoredStage stage;
    stage.info = std::make_unique<Shader::Info>(Shader::HwStage::Vertex, expected, 0, 0,
                                                std::span<const u32>{});
    std::string why;
    if (!DecodeShaderMeta(meta, *stage.info, stage.spec, stage.permutation, &why)) {
        LOG_WARNING(Render_Vulkan, "Stored shader {:#x} is stale: {}", stage_hash, why);
        return std::nullopt;
    }
    if (stage.info->l_stage != expected) {
        LOG_WARNING(Render_Vulkan, "Stored shader {:#x} is stale: another stage", stage_hash);
        return std::nullopt;
    }
    // The name must be what the record describes: another program or
    // permutation under this name would be served for the wrong shader.
    if (StageHash(stage.info->pgm_hash, static_cast<u32>(stage.permutation)) != stage_hash) {
        LOG_WARNING(Render_Vulkan, "Stored shader {:#x} is stale: it describes another shader",
                    stage_hash);
        return std::nullopt;
    }
    stage.spirv = DecodeSpirvBlob(
        blobs_.Load(BlobKind::Spv, SpirvRecordName(stage.info->pgm_hash, stage.permutation)));
    if (!StoredSpirvValid(stage.spirv)) {
        LOG_WARNING(Render_Vulkan, "Stored SPIR-V of shader {:#x} is stale", stage_hash);
        return std::nullopt;
    }
    return stage;
}

WarmUpResult ShaderStore::WarmUp(WarmUpSink& sink) {
    WarmUpResult result;
    if (!blobs_.IsOpen()) {
        return result;
    }
    blobs_.ForEachBlob(BlobKind::Key, [&](std::vector<u8> bytes) {
        ++result.read;
        std::string why;
        const std::optional<PipelineRecord> record =
            DecodePipelineRecord(bytes, sample_counts_, &why);
        bool loaded = false;
        bool duplicate = false;
        if (record && record->kind == PipelineRecord::Kind::Compute) {
            std::optional<StoredStage> stage =
                LoadStage(record->compute.program_hash, Shader::SwStage::Compute);
            loaded = stage && sink.LoadCompute(record->compute, std::move(*stage), duplicate);
        } else if (record) {
            std::array<std::optional<StoredStage>, Shader::NUM_SW_STAGES> stages;
            const auto& s = record->support;
            bool complete = (s.tcs_spirv.empty() || StoredSpirvValid(s.tcs_spirv)) &&
                            (s.tes_spirv.empty() || StoredSpirvValid(s.tes_spirv));
            for (u32 i = 0; i < Shader::NUM_SW_STAGES && complete; ++i) {
                const u64 hash = record->graphics.stage_hashes[i];
                if (hash != 0) {
                    stages[i] = LoadStage(hash, static_cast<Shader::SwStage>(i));
                    complete = stages[i].has_value();
                }
            }
            loaded = complete && sink.LoadGraphics(*record, std::move(stages), duplicate);
        }
        if (loaded) {
            ++result.loaded;
        } else if (duplicate) {
            ++result.duplicates;
        } else {
            ++result.stale;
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

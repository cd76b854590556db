// The persistent shader and pipeline store of one game: every permutation
// (.meta and .spv) and every pipeline (.key) is recorded when first made, and
// the next start rebuilds them before the first frame (warm-up).
//
// The store is trusted only while its profile.bin equals the current host
// profile. A store of another profile is left alone for the run (warning,
// nothing written) and emptied, so the next start begins afresh. Every record
// that fails its checks is stale: skipped and counted, never fatal.
//
//   ShaderStore store;
//   store.Open(folder, profile);               // profile check
//   store.WarmUp(sink);                        // the sink builds the pipelines
//   store.RegisterComputePipeline(key);        // as pipelines are made
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "gpu/video_core/renderer_vulkan/pipeline_cache/blob_store.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_records.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_records.h"

namespace Vulkan {

/// One permutation as read back: its Info, specialization and SPIR-V.
struct StoredStage {
    std::unique_ptr<Shader::Info> info;
    Shader::StageSpecialization spec;
    u64 permutation = 0;
    std::vector<u32> spirv;
};

/// Builds the pipelines of stored records. Each returns false when the
/// pipeline cannot be built; `duplicate` is set when its key is already in
/// the cache (skipped, not stale).
class WarmUpSink {
public:
    virtual ~WarmUpSink() = default;
    virtual bool LoadCompute(const ComputePipelineKey& key, StoredStage stage, bool& duplicate) = 0;
    virtual bool LoadGraphics(const PipelineRecord& record,
                              std::array<std::optional<StoredStage>, Shader::NUM_SW_STAGES> stages,
                              bool& duplicate) = 0;
};

struct WarmUpResult {
    u32 read = 0;
    u32 loaded = 0;
    u32 stale = 0;
    u32 duplicates = 0;
};

class ShaderStore {
public:
    enum class OpenResult { Fresh, Compatible, Incompatible, Unusable };

    /// Opens the folder and checks its profile: none stores the current one
    /// (Fresh); another one or one of the wrong size closes the store for the
    /// run and empties it (Incompatible).
    OpenResult Open(const std::filesystem::path& folder, const Shader::Profile& profile,
                    VkSampleCountFlags sample_counts);
    void Close();
    bool IsOpen() const {
        return blobs_.IsOpen();
    }
    BlobStore& Blobs() {
        return blobs_;
    }

    void RegisterShaderMeta(const Shader::Info& info, const Shader::StageSpecialization& spec,
                            u64 stage_hash, u64 permutation);
    void RegisterShaderBinary(std::span<const u32> spirv, u64 program_hash, u64 permutation);
    void RegisterGraphicsPipeline(const GraphicsPipelineKey& key, u64 key_hash,
                                  const GraphicsSerialization& support);
    void RegisterComputePipeline(const ComputePipelineKey& key);

    /// Reads every pipeline record and hands the sound ones to the sink;
    /// logs "Preloaded {} pipelines" and the stale count.
    WarmUpResult WarmUp(WarmUpSink& sink);

    /// The permutation named by a stage hash, read back and checked.
    std::optional<StoredStage> LoadStage(u64 stage_hash, Shader::SwStage expected);

private:
    BlobStore blobs_;
    VkSampleCountFlags sample_counts_ = VK_SAMPLE_COUNT_1_BIT;
};

} // namespace Vulkan

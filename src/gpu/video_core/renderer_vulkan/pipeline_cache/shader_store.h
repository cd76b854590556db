// The persistent shader and pipeline store of one game: every permutation
// (.meta and .spv) and every pipeline (.key) is recorded when first made, and
// the next start rebuilds them before the first frame (warm-up).
//
// The store is trusted only while its profile.bin equals the current host
// profile. A store of another profile is left alone for the run (warning,
// nothing written) and emptied, so the next start begins afresh. A store
// whose stamp (stamp.bin: store format, record, translator and emitter
// versions, profile) is not this build's is emptied and rebuilt in the same
// run. Every description is sealed with the content hash of its SPIR-V file
// and of its own bytes, every pipeline record with the hash of its bytes; a
// record that fails its checks is stale: skipped, counted, its files removed
// (one line each), never fatal.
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

#include <tsl/robin_map.h>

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
    enum class OpenResult { Fresh, Rebuilt, Compatible, Incompatible, Unusable };

    /// Opens the folder and checks its profile and stamp: none stores the
    /// current ones (Fresh); another stamp empties the store and stores the
    /// current ones (Rebuilt); another profile or one of the wrong size
    /// closes the store for the run and empties it (Incompatible).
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

    /// The permutation named by a stage hash, read back and checked; a
    /// damaged or mismatched one is dropped (logged, its files removed).
    std::optional<StoredStage> LoadStage(u64 stage_hash, Shader::SwStage expected);

private:
    /// Drops a stored permutation: one line, its files removed.
    void DropStage(u64 stage_hash, std::optional<std::string> spirv_name, std::string_view why);
    void SaveSealedMeta(u64 stage_hash, std::vector<u8> record, u64 spirv_hash);

    struct PendingMeta {
        u64 stage_hash = 0;
        std::vector<u8> record;
    };
    BlobStore blobs_;
    /// Content hashes of SPIR-V registered before its description, and
    /// descriptions registered before their SPIR-V, by StageHash(program
    /// hash, permutation) of what they describe.
    tsl::robin_map<u64, u64> spirv_hashes_;
    tsl::robin_map<u64, PendingMeta> pending_meta_;
    VkSampleCountFlags sample_counts_ = VK_SAMPLE_COUNT_1_BIT;
    /// Every stored description and SPIR-V file of a warm-up is read here,
    /// one after the other: fresh memory for each read costs page faults.
    std::vector<u8> read_buffer_;
};

} // namespace Vulkan

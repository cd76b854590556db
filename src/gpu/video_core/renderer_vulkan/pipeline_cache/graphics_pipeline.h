// One graphics pipeline for dynamic rendering, built from a key, the stages'
// modules and Infos: nearly all state the guest changes between draws stays
// dynamic, what the key fixes is baked. Rect and quad lists get generated
// tessellation stages. Built live, it fills the record the shader store keeps
// (multisample state, generated tessellation SPIR-V); preloaded, it takes
// them from that record. The clip-distance discard stage is never kept:
// pipelines that need it are made live only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/graphics_lookup.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_records.h"
#include "gpu/video_core/renderer_vulkan/format_table.h"

namespace Vulkan {

struct GraphicsBuildInputs {
    const GraphicsPipelineKey* key = nullptr;
    const StageSlots* slots = nullptr;
    /// The fragment stage's run-time record (inputs the generated stages pass).
    const Shader::RuntimeInfo* fragment_runtime = nullptr;
    /// The record of the stage on the vertex hardware stage (its outputs).
    const Shader::RuntimeInfo* vertex_output_runtime = nullptr;
    vk::PipelineCache pipeline_cache{};
    bool preloading = false;
};

/// Without a fragment program, whether clip distances passed as attributes
/// need the generated discard stage.
bool NeedsDiscardStage(const GraphicsBuildInputs& in);

/// The depth attachment format a pipeline whose key names `z_format` and
/// `stencil` is built with: Undefined without depth or stencil; else the
/// format the target's image is made in, by the rule the texture cache asks
/// as well (DepthTargetFormatIn over the key's planes, a stencil-only key's
/// depth unused). Nothing when the pair is unknown or the device has no
/// such format: the pipeline is refused rather than drawn without its depth
/// or stencil test, or with a coarser depth.
std::optional<vk::Format> DepthAttachmentFormatIn(const FormatPropertiesMap& table, u32 z_format,
                                                  bool stencil);

class GraphicsPipeline : public Pipeline {
public:
    /// The pipeline, or null with `error` set when the key names a state
    /// this device cannot build (unknown depth format, a preloaded record
    /// without its generated stages, the driver's refusal). `device_failed`
    /// tells the driver's failures (a later try may pass) from the rest.
    static std::unique_ptr<GraphicsPipeline> Create(const Instance& instance, Scheduler& scheduler,
                                                    DescriptorHeap& desc_heap,
                                                    PipelineLayoutCache& layout_cache,
                                                    const GraphicsBuildInputs& in,
                                                    GraphicsSerialization& support,
                                                    std::string* error,
                                                    bool* device_failed = nullptr);
    ~GraphicsPipeline() override;

    const GraphicsPipelineKey& Key() const {
        return key;
    }
    /// The vertex stage's fetch description; null when it has none.
    const Shader::Gcn::FetchShaderData* VertexFetch() const {
        return has_fetch ? &fetch_shader : nullptr;
    }
    /// Generated stages (tessellation for rect and quad lists).
    u32 GeneratedStageCount() const {
        return static_cast<u32>(owned_modules.size());
    }

private:
    GraphicsPipeline(const Instance& instance, Scheduler& scheduler, DescriptorHeap& desc_heap,
                     PipelineLayoutCache& layout_cache, const GraphicsPipelineKey& key);
    bool Build(const GraphicsBuildInputs& in, GraphicsSerialization& support, std::string* error);

    /// Takes the slots' fetch description, or parses the vertex stage's
    /// subroutine when a live build has none; false (reason in `error`) for
    /// a preload whose record carries none.
    bool TakeVertexFetch(const GraphicsBuildInputs& in, std::string* error);
    /// The static vertex inputs from the live V#s into the record.
    bool DescribeStaticInputs(const GraphicsBuildInputs& in, GraphicsSerialization& support,
                              std::string* error);

    GraphicsPipelineKey key;
    bool device_failed_ = false;
    Shader::Gcn::FetchShaderData fetch_shader;
    bool has_fetch = false;
    std::vector<vk::ShaderModule> owned_modules;
};

} // namespace Vulkan

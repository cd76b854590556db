// The persistent shader store as a start-up finds it: the input is a packed
// store folder (shader_store_input.h) unpacked into the scratch folder, opened
// with the host profile (the profile check, and the emptying of a store of
// another profile) and warmed up into a sink that builds nothing. Every record
// the store hands the sink must pass the checks its decoders promise and must
// survive being written and read again; nothing may appear or vanish outside
// the store's folder, and no temporary may be left in it.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "fuzz_support.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_store.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/stored_spirv_check.h"
#include "shader_store_input.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kMaxInput = 256 << 10;
constexpr size_t kMaxFiles = 32;
constexpr VkSampleCountFlags kDeviceSamples =
    VK_SAMPLE_COUNT_1_BIT | VK_SAMPLE_COUNT_2_BIT | VK_SAMPLE_COUNT_4_BIT | VK_SAMPLE_COUNT_8_BIT;

void Require(bool holds) {
    if (!holds) std::abort();
}

// A file name the target may write: no separators, not a dot entry.
bool PlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view{"/\0", 2}) == std::string::npos;
}

// What the store promises of a permutation it hands over.
void CheckStage(const Vulkan::StoredStage& stage, Shader::SwStage expected) {
    Require(stage.info != nullptr && stage.info->l_stage == expected);
    Require(stage.permutation < Vulkan::kMaxStoredPermutations);
    Require(stage.spec.info == stage.info.get());
    Require(stage.spec.buffers.size() == stage.info->buffers.size() &&
            stage.spec.images.size() == stage.info->images.size() &&
            stage.spec.samplers.size() == stage.info->samplers.size());
    Require(Vulkan::StoredSpirvValid(stage.spirv));
    // What it accepted, written again, reads back.
    const std::vector<u8> again =
        Vulkan::EncodeShaderMeta(*stage.info, stage.spec, stage.info->pgm_hash, stage.permutation);
    Shader::Info info{Shader::HwStage::Vertex, expected, 0, 0, {}};
    Shader::StageSpecialization spec;
    u64 permutation = 0;
    Require(Vulkan::DecodeShaderMeta(again, info, spec, permutation, nullptr));
    Require(permutation == stage.permutation && info.l_stage == expected &&
            info.pgm_hash == stage.info->pgm_hash);
}

void CheckGraphics(const Vulkan::PipelineRecord& record) {
    Require(record.kind == Vulkan::PipelineRecord::Kind::Graphics);
    Require(Vulkan::GraphicsKeyPlausible(record.graphics));
    const Vulkan::GraphicsSerialization& s = record.support;
    const auto& ms = s.multisample;
    Require(ms.sType == VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO &&
            ms.pNext == nullptr && ms.pSampleMask == nullptr &&
            std::has_single_bit(static_cast<u32>(ms.rasterizationSamples)) &&
            (ms.rasterizationSamples & kDeviceSamples) != 0);
    for (const auto* words : {&s.tcs_spirv, &s.tes_spirv})
        Require(words->empty() || Vulkan::StoredSpirvValid(*words));
    const std::vector<u8> again = Vulkan::EncodeGraphicsRecord(record.graphics, s);
    Require(Vulkan::DecodePipelineRecord(again, kDeviceSamples, nullptr).has_value());
}

struct CheckingSink : Vulkan::WarmUpSink {
    bool LoadCompute(const Vulkan::ComputePipelineKey& key, Vulkan::StoredStage stage,
                     bool& duplicate) override {
        CheckStage(stage, Shader::SwStage::Compute);
        duplicate = !compute.insert(key.program_hash).second;
        return !duplicate;
    }
    bool LoadGraphics(const Vulkan::PipelineRecord& record,
                      std::array<std::optional<Vulkan::StoredStage>, Shader::NUM_SW_STAGES> stages,
                      bool& duplicate) override {
        CheckGraphics(record);
        for (u32 i = 0; i < Shader::NUM_SW_STAGES; ++i) {
            Require(stages[i].has_value() == (record.graphics.stage_hashes[i] != 0));
            if (stages[i]) CheckStage(*stages[i], static_cast<Shader::SwStage>(i));
        }
        duplicate = !graphics.insert(Vulkan::HashKey(record.graphics)).second;
        return !duplicate;
    }
    std::set<u64> compute;
    std::set<u64> graphics;
};

std::set<std::string> Names(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return -1;
    const auto files = ks::fuzz::UnpackStoreFiles({data, size});
    if (files.size() > kMaxFiles) return -1;
    for (const auto& [name, bytes] : files)
        if (!PlainName(name)) return -1;

    const fs::path& scratch = ks::fuzz::ScratchFolder();
    const fs::path folder = scratch / "store";
    const fs::path sentinel = scratch / "outside.key";
    fs::remove_all(folder);
    fs::create_directory(folder);
    static const uint8_t kSentinel[] = {1};
    ks::fuzz::WriteWholeFile(sentinel, kSentinel, sizeof(kSentinel));
    std::set<std::string> written{"profile.bin", "stamp.bin"};
    for (const auto& [name, bytes] : files) {
        ks::fuzz::WriteWholeFile(folder / name, bytes.data(), bytes.size());
        written.insert(name);
    }

    Vulkan::ShaderStore store;
    const auto opened = store.Open(folder, ks::fuzz::StoreProfile(), kDeviceSamples);
    CheckingSink sink;
    const Vulkan::WarmUpResult result = store.WarmUp(sink);
    store.Close();
    Require(result.loaded + result.stale + result.duplicates == result.read);
    Require(result.loaded == sink.compute.size() + sink.graphics.size());
    if (opened == Vulkan::ShaderStore::OpenResult::Incompatible) Require(result.read == 0);

    // Everything the store wrote or removed is inside its folder.
    Require(Names(scratch) == std::set<std::string>{"store", "outside.key"});
    const std::set<std::string> left = Names(folder);
    Require(std::includes(written.begin(), written.end(), left.begin(), left.end()));
    return 0;
}

// The persistent store across runs in a temporary user folder: what the
// first run writes, what the second preloads, and a corpus of damaged stores
// whose records are all counted stale without stopping anything.
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "empty_compute.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_store.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Vulkan::BlobKind;
using Vulkan::ShaderStore;
using Vulkan::StoredStage;

constexpr u64 kComputeHash = 0xC0DE;
constexpr u64 kFragmentHash = 0xF0F0;
/// What the keys carry: permutation 0 of each program.
constexpr u64 kComputeStage = Vulkan::StageHash(kComputeHash, 0);
constexpr u64 kFragmentStage = Vulkan::StageHash(kFragmentHash, 0);
const std::string kComputeMeta = Vulkan::MetaRecordName(kComputeStage) + ".meta";
const std::string kComputeKey = Vulkan::ComputeRecordName(kComputeStage) + ".key";
constexpr VkSampleCountFlags kStoreSamples = VK_SAMPLE_COUNT_1_BIT;
const std::vector<u32>& kSpirv = kEmptyCompute;

struct CountingSink : Vulkan::WarmUpSink {
    bool LoadCompute(const Vulkan::ComputePipelineKey& key, StoredStage stage,
                     bool& duplicate) override {
        duplicate = !compute_keys.insert(key.program_hash).second;
        if (duplicate) {
            return false;
        }
        EXPECT_EQ(Vulkan::StageHash(stage.info->pgm_hash, 0), key.program_hash);
        EXPECT_EQ(stage.spirv, kSpirv);
        return true;
    }
    bool LoadGraphics(const Vulkan::PipelineRecord& record,
                      std::array<std::optional<StoredStage>, 6> stages, bool&) override {
        EXPECT_TRUE(stages[0].has_value());
        graphics.push_back(record.graphics.stage_hashes[0]);
        return true;
    }
    std::set<u64> compute_keys;
    std::vector<u64> graphics;
};

Shader::Profile Profile(u32 subgroup = 64) {
    Shader::Profile p{};
    p.subgroup_size = subgroup;
    return p;
}

/// What a run that made one compute and one graphics pipeline records.
void RecordOneOfEach(ShaderStore& store) {
    for (const auto& [hash, hw, sw] :
         {std::tuple{kComputeHash, Shader::HwStage::Compute, Shader::SwStage::Compute},
          std::tuple{kFragmentHash, Shader::HwStage::Fragment, Shader::SwStage::Fragment}}) {
        Shader::Info info{hw, sw, hash, 0, {}};
        Shader::StageSpecialization spec;
        spec.runtime_info = Shader::RuntimeInfo{sw, hw};
        store.RegisterShaderMeta(info, spec, Vulkan::StageHash(hash, 0), 0);
        store.RegisterShaderBinary(kSpirv, hash, 0);
    }
    store.RegisterComputePipeline({kComputeStage});
    Vulkan::GraphicsPipelineKey key;
    key.Clear();
    key.stage_hashes[0] = kFragmentStage;
    key.num_samples = key.depth_samples = 1;
    Vulkan::GraphicsSerialization support;
    support.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    store.RegisterGraphicsPipeline(key, 0x9999, support);
}

class ShaderStoreTest : public ::testing::Test {
protected:
    fs::path Folder() const {
        return temp.path() / "cache" / "CUSA00001";
    }
    void FirstRun() {
        ShaderStore store;
        ASSERT_EQ(store.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Fresh);
        CountingSink sink;
        EXPECT_EQ(store.WarmUp(sink).read, 0u);
        RecordOneOfEach(store);
        store.Close();
    }
    Vulkan::WarmUpResult SecondRun(CountingSink& sink) {
        ShaderStore store;
        EXPECT_EQ(store.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Compatible);
        return store.WarmUp(sink);
    }
    void Overwrite(const std::string& name, const std::vector<u8>& bytes) {
        std::ofstream out{Folder() / name, std::ios::binary | std::ios::trunc};
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<u8> Read(const std::string& name) {
        return Vulkan::ReadWholeFile(Folder() / name, 1 << 20);
    }
    ks::testing::TempDir temp{"shader_store"};
};

TEST_F(ShaderStoreTest, SecondRunPreloadsWhatTheFirstRecorded) {
    FirstRun();
    for (const std::string& name :
         {std::string{"profile.bin"}, kComputeMeta, std::string{"0x000000000000c0de_0.spv"},
          kComputeKey, std::string{"g_0x0000000000009999.key"},
          Vulkan::MetaRecordName(kFragmentStage) + ".meta"}) {
        EXPECT_TRUE(fs::exists(Folder() / name)) << name;
    }
    CountingSink sink;
    const auto result = SecondRun(sink);
    EXPECT_EQ(result.read, 2u);
    EXPECT_EQ(result.loaded, 2u);
    EXPECT_EQ(result.stale, 0u);
    EXPECT_EQ(sink.compute_keys.count(kComputeStage), 1u);
    EXPECT_EQ(sink.graphics, std::vector<u64>{kFragmentStage});
}

TEST_F(ShaderStoreTest, AnotherProfileWritesNothingAndTheNextStartBeginsAfresh) {
    FirstRun();
    {
        ShaderStore store;
        EXPECT_EQ(store.Open(Folder(), Profile(32), kStoreSamples),
                  ShaderStore::OpenResult::Incompatible);
        RecordOneOfEach(store);   // ignored: the store is closed
        CountingSink sink;
        EXPECT_EQ(store.WarmUp(sink).read, 0u);
    }
    EXPECT_FALSE(fs::exists(Folder() / kComputeKey));
    ShaderStore store;
    EXPECT_EQ(store.Open(Folder(), Profile(32), kStoreSamples), ShaderStore::OpenResult::Fresh);
    store.Close();
    Overwrite("profile.bin", std::vector<u8>(10, 1));
    EXPECT_EQ(store.Open(Folder(), Profile(32), kStoreSamples), ShaderStore::OpenResult::Incompatible);
}

TEST_F(ShaderStoreTest, DamagedRecordsAreStaleAndNeverStopTheStart) {
    FirstRun();
    const std::vector<u8> meta = Read(kComputeMeta);
    const std::vector<u8> key = Read(kComputeKey);
    ASSERT_FALSE(meta.empty());
    // Every truncation of the description.
    for (size_t length = 0; length < meta.size(); length += 7) {
        Overwrite(kComputeMeta, {meta.begin(), meta.begin() + length});
        CountingSink sink;
        const auto result = SecondRun(sink);
        EXPECT_EQ(result.loaded, 1u) << length;
        EXPECT_EQ(result.stale, 1u) << length;
    }
    struct Edit {
        const char* what;
        size_t offset;
        u64 value;
        size_t width;
    };
    const size_t lists = 24 + 8 + sizeof(Shader::RuntimeInfo) + 8 + 128 + 16;
    const Edit edits[] = {
        {"old meta version", 0, 11, 4},
        {"old binary version", 4, 16, 4},
        {"huge permutation index", 16, u64{1} << 40, 8},
        {"presence length", 24 + 8 + sizeof(Shader::RuntimeInfo), 1u << 30, 8},
        {"presence character", 24 + 8 + sizeof(Shader::RuntimeInfo) + 8, '7', 1},
        {"fetch marker", lists - 16, 104, 8},
        {"huge buffer count", lists, u64{1} << 60, 8},
        {"buffer count past the Info's capacity", lists, 57, 8},
        {"stage out of range", 24 + 8, 9, 4},
    };
    for (const Edit& edit : edits) {
        std::vector<u8> bytes = meta;
        std::memcpy(bytes.data() + edit.offset, &edit.value, edit.width);
        Overwrite(kComputeMeta, bytes);
        CountingSink sink;
        EXPECT_EQ(SecondRun(sink).stale, 1u) << edit.what;
    }
    // A sound record of another program under this name (its own stage-hash
    // field agrees with the name) would pair the key with the wrong shader.
    {
        ShaderStore store;
        ASSERT_EQ(store.Open(Folder(), Profile(), kStoreSamples),
                  ShaderStore::OpenResult::Compatible);
        Shader::Info other{Shader::HwStage::Compute, Shader::SwStage::Compute, 0xBEEF, 0, {}};
        Shader::StageSpecialization spec;
        spec.runtime_info = Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Compute};
        store.RegisterShaderMeta(other, spec, kComputeStage, 0);
        store.RegisterShaderBinary(kSpirv, 0xBEEF, 0);
        store.Close();
        CountingSink sink;
        EXPECT_EQ(SecondRun(sink).stale, 1u);
    }
    Overwrite(kComputeMeta, meta);
    // A SPIR-V blob that is not SPIR-V, one that only starts like SPIR-V,
    // then none at all.
    std::vector<u8> header_only(20, 0);
    const u32 magic = 0x07230203;
    std::memcpy(header_only.data(), &magic, 4);
    Overwrite("0x000000000000c0de_0.spv", header_only);
    CountingSink header_sink;
    EXPECT_EQ(SecondRun(header_sink).stale, 1u);
    // An instruction whose length runs past the module's end.
    std::vector<u8> overlong = Read("0x000000000000f0f0_0.spv");
    const u32 long_capability = (200u << 16) | 17;
    std::memcpy(overlong.data() + 20, &long_capability, 4);
    Overwrite("0x000000000000c0de_0.spv", overlong);
    CountingSink overlong_sink;
    EXPECT_EQ(SecondRun(overlong_sink).stale, 1u);
    Overwrite("0x000000000000c0de_0.spv", {1, 2, 3});
    CountingSink sink;
    EXPECT_EQ(SecondRun(sink).stale, 1u);
    fs::remove(Folder() / "0x000000000000c0de_0.spv");
    CountingSink sink2;
    EXPECT_EQ(SecondRun(sink2).stale, 1u);

    // A second key file naming the same pipeline is skipped, not stale; an
    // old-version key is stale.
    Vulkan::ShaderStore store;
    store.Open(Folder(), Profile(), kStoreSamples);
    store.RegisterShaderBinary(kSpirv, kComputeHash, 0);
    store.Close();
    Overwrite("c_copy.key", key);
    std::vector<u8> old_key = key;
    old_key[0] = 2;
    Overwrite("c_old.key", old_key);
    CountingSink sink3;
    const auto result = SecondRun(sink3);
    EXPECT_EQ(result.read, 4u);
    EXPECT_EQ(result.loaded, 2u);
    EXPECT_EQ(result.duplicates, 1u);
    EXPECT_EQ(result.stale, 1u);
}

} // namespace

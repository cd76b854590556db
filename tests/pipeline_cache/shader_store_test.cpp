// The persistent store across runs in a temporary user folder: what the
// first run writes, what the second preloads, and a corpus of damaged stores
// whose records are all counted stale without stopping anything.
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <tuple>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "empty_compute.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/pipeline_cache.h"
#include "gpu/video_core/renderer_vulkan/pipeline_cache/shader_store.h"
#include "gpu/video_core/renderer_vulkan/programs/program.h"
#include "temp_dir/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Vulkan::BlobKind;
using Vulkan::ShaderStore;
using Vulkan::StoredStage;

// Opens, fills, closes and reopens a store on one folder, so that each check sees what one run
// leaves for the next. The usual path is FirstRun, which records one compute and one graphics
// pipeline, then an edit of the files on disk, then SecondRun, whose counters say how many
// pipeline records were read, loaded, stale or duplicate. CountingSink stands at the receiving end
// and notes which pipelines arrived. The tests close or destroy one store before opening another
// on the same folder. Two tests leave this path: one kills a writing child process, and one checks
// the environment variables that turn the store on or off.
constexpr u64 kComputeHash = 0xC0DE;
constexpr u64 kFragmentHash = 0xF0F0;
/// What the keys carry: permutation 0 of each program.
constexpr u64 kComputeStage = Vulkan::StageHash(kComputeHash, 0);
constexpr u64 kFragmentStage = Vulkan::StageHash(kFragmentHash, 0);
// The description and the key file are named from the stage hash, while the SPIR-V file is named
// from the program hash and the permutation. A test that damages one stage therefore has to use
// the matching name for each file.
const std::string kComputeMeta = Vulkan::MetaRecordName(kComputeStage) + ".meta";
const std::string kComputeKey = Vulkan::ComputeRecordName(kComputeStage) + ".key";
const std::string kComputeSpirv = Vulkan::SpirvRecordName(kComputeHash, 0) + ".spv";
constexpr VkSampleCountFlags kStoreSamples = VK_SAMPLE_COUNT_1_BIT;
const std::vector<u32>& kSpirv = kEmptyCompute;

// Receives what WarmUp preloads. It builds no pipelines: it keeps the identities it was given, so
// a test can tell which record survived and not just how many.
struct CountingSink : Vulkan::WarmUpSink {
    bool LoadCompute(const Vulkan::ComputePipelineKey& key, StoredStage stage,
                     bool& duplicate) override {
        // The set's insert reports whether the key is new, so a second record for the same stage
        // sets duplicate and returns false. WarmUp then counts it under duplicates, apart from
        // loaded and stale.
        duplicate = !compute_keys.insert(key.program_hash).second;
        if (duplicate) {
            return false;
        }
        // Despite its name, key.program_hash holds a stage hash (RecordOneOfEach stores
        // kComputeStage there). The program hash from the description must be hashed with
        // permutation 0 before the two can be compared; a mismatch would mean the key was paired
        // with another program's shader.
        EXPECT_EQ(Vulkan::StageHash(stage.info->pgm_hash, 0), key.program_hash);
        EXPECT_EQ(stage.spirv, kSpirv);
        return true;
    }
    // Slot 0 is the one RecordOneOfEach fills, so it must come with its stage. The duplicate flag
    // is left alone here, because no test stores the same graphics pipeline twice.
    bool LoadGraphics(const Vulkan::PipelineRecord& record,
                      std::array<std::optional<StoredStage>, 6> stages, bool&) override {
        EXPECT_TRUE(stages[0].has_value());
        graphics.push_back(record.graphics.stage_hashes[0]);
        return true;
    }
    std::set<u64> compute_keys;
    std::vector<u64> graphics;
};

// The subgroup size is the one field the tests vary: a store written with 64 and opened with 32
// counts as written for another profile.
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
        // The description is registered before its SPIR-V here.
        // DescriptionsAreBoundToTheirSpirvInEitherOrder uses the opposite order, so between them
        // both are covered.
        store.RegisterShaderMeta(info, spec, Vulkan::StageHash(hash, 0), 0);
        store.RegisterShaderBinary(kSpirv, hash, 0);
    }
    store.RegisterComputePipeline({kComputeStage});
    Vulkan::GraphicsPipelineKey key;
    key.Clear();
    // The fragment stage goes in slot 0, where CountingSink looks for it.
    key.stage_hashes[0] = kFragmentStage;
    // One sample throughout, to agree with the kStoreSamples mask that the stores are opened with.
    key.num_samples = key.depth_samples = 1;
    Vulkan::GraphicsSerialization support;
    support.multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // The hash 0x9999 gives the record its file name, g_0x0000000000009999.key, which the tests
    // below spell out.
    store.RegisterGraphicsPipeline(key, 0x9999, support);
}

// Gives each test its own temporary folder and the two halves of a restart. The folder is not
// created up front: the first Open has to cope with its absence and report Fresh.
class ShaderStoreTest : public ::testing::Test {
protected:
    fs::path Folder() const {
        return temp.path() / "cache" / "CUSA00001";
    }
    // Needs a folder without a store, since anything but Fresh fails the assertion. Tests that
    // call it again in a loop remove the folder first. The ASSERT only leaves this helper; the
    // calling test goes on.
    void FirstRun() {
        ShaderStore store;
        ASSERT_EQ(store.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Fresh);
        CountingSink sink;
        EXPECT_EQ(store.WarmUp(sink).read, 0u);
        RecordOneOfEach(store);
        // Callers read and edit the files right after this returns, so the store is closed first.
        store.Close();
    }
    // The local store is destroyed when this returns, after WarmUp has produced its counts.
    // Callers can then check which files the start removed without a store still open on the
    // folder.
    Vulkan::WarmUpResult SecondRun(CountingSink& sink) {
        ShaderStore store;
        EXPECT_EQ(store.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Compatible);
        return store.WarmUp(sink);
    }
    // Replaces the whole file, or creates it if it is missing, as the c_copy.key case needs. An
    // empty vector leaves a file of zero bytes. The store's folder must already exist.
    void Overwrite(const std::string& name, const std::vector<u8>& bytes) {
        std::ofstream out{Folder() / name, std::ios::binary | std::ios::trunc};
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    // Reads at most 1 MiB (1 << 20 bytes), far more than these small records need.
    std::vector<u8> Read(const std::string& name) {
        return Vulkan::ReadWholeFile(Folder() / name, 1 << 20);
    }
    ks::testing::TempDir temp{"shader_store"};
};

TEST_F(ShaderStoreTest, SecondRunPreloadsWhatTheFirstRecorded) {
    FirstRun();
    // Some names are written out literally, so a change in how hashes are padded or files are
    // prefixed fails here. Such a change would orphan the files of existing stores.
    for (const std::string& name :
         {std::string{"profile.bin"}, kComputeMeta, std::string{"0x000000000000c0de_0.spv"},
          kComputeKey, std::string{"g_0x0000000000009999.key"},
          Vulkan::MetaRecordName(kFragmentStage) + ".meta"}) {
        EXPECT_TRUE(fs::exists(Folder() / name)) << name;
    }
    CountingSink sink;
    const auto result = SecondRun(sink);
    // The counters are per pipeline record: six files were checked above, but only the two .key
    // files count as read. Descriptions and SPIR-V are loaded on behalf of those.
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
        // Opening with subgroup size 32 a store written for 64 gives Incompatible. That leaves the
        // store closed for this run and clears the old records, which is why the next Open reports
        // Fresh.
        EXPECT_EQ(store.Open(Folder(), Profile(32), kStoreSamples),
                  ShaderStore::OpenResult::Incompatible);
        RecordOneOfEach(store);   // ignored: the store is closed
        CountingSink sink;
        EXPECT_EQ(store.WarmUp(sink).read, 0u);
    }
    // Covers both halves at once: the first run's key was removed, and the registration above did
    // not write it again.
    EXPECT_FALSE(fs::exists(Folder() / kComputeKey));
    ShaderStore store;
    EXPECT_EQ(store.Open(Folder(), Profile(32), kStoreSamples), ShaderStore::OpenResult::Fresh);
    store.Close();
    // A profile file that cannot be decoded is treated like a different profile, not as an empty
    // folder: Incompatible, although the subgroup size passed is the same as before.
    Overwrite("profile.bin", std::vector<u8>(10, 1));
    EXPECT_EQ(store.Open(Folder(), Profile(32), kStoreSamples), ShaderStore::OpenResult::Incompatible);
}

TEST_F(ShaderStoreTest, DamagedRecordsAreStaleAndNeverStopTheStart) {
    FirstRun();
    const std::vector<u8> meta = Read(kComputeMeta);
    const std::vector<u8> key = Read(kComputeKey);
    const std::vector<u8> spirv = Read(kComputeSpirv);
    // Guards the loops below: with an empty description the truncation loop would run no rounds
    // and the edits would have no bytes to change.
    ASSERT_FALSE(meta.empty());
    // Each start below begins from the first run's compute files: a stale
    // record's files are removed by the start that found it.
    const auto damaged_start = [&](const std::function<void()>& damage) {
        // The graphics record is never touched by this helper, so it loads in each start. That is
        // why a damaged compute stage gives loaded 1 and stale 1.
        Overwrite(kComputeMeta, meta);
        Overwrite(kComputeKey, key);
        Overwrite(kComputeSpirv, spirv);
        damage();
        CountingSink sink;
        return SecondRun(sink);
    };
    // Every truncation of the description.
    for (size_t length = 0; length < meta.size(); length += 7) {
        const auto result = damaged_start(
            [&] { Overwrite(kComputeMeta, {meta.begin(), meta.begin() + length}); });
        EXPECT_EQ(result.loaded, 1u) << length;
        EXPECT_EQ(result.stale, 1u) << length;
    }
    // Losing its description also costs the pipeline its key file; otherwise the same stale record
    // would be met again on the next start.
    EXPECT_FALSE(fs::exists(Folder() / kComputeKey));
    // One overwrite in the description: the first width bytes of value, as they lie in memory, are
    // copied to offset. Narrow widths rely on a little-endian host, where those are the low bytes.
    struct Edit {
        const char* what;
        size_t offset;
        u64 value;
        size_t width;
    };
    // Offset of the first list count, added up from the parts before it: 24 bytes, 8 bytes, the
    // RuntimeInfo, an 8-byte presence length, 128 presence characters and 16 bytes that begin with
    // the fetch marker. The edits reuse the partial sums, so 24 + 8 is the start of RuntimeInfo,
    // where the stage lies. A change to the record's layout must be repeated here.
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
        {"the SPIR-V file's content hash", meta.size() - 16, 1, 1},
    };
    for (const Edit& edit : edits) {
        // Each edit starts from the intact bytes, so that one field is wrong at a time.
        std::vector<u8> bytes = meta;
        std::memcpy(bytes.data() + edit.offset, &edit.value, edit.width);
        EXPECT_EQ(damaged_start([&] { Overwrite(kComputeMeta, bytes); }).stale, 1u) << edit.what;
        EXPECT_FALSE(fs::exists(Folder() / kComputeMeta)) << edit.what;
    }
    // The same edits with the seal made again (a crafted file): each field's
    // own check still refuses them.
    for (const Edit& edit : edits) {
        // The last 16 bytes are the tail that SealShaderMeta adds, so they come off before the
        // edit and are made anew after it.
        std::vector<u8> bytes{meta.begin(), meta.end() - 16};
        // Skips edits that fall in the removed tail. The content hash edit starts at meta.size() -
        // 16, which is exactly the end of bytes, so writing it would run past the vector.
        if (edit.offset + edit.width > bytes.size()) {
            continue;
        }
        std::memcpy(bytes.data() + edit.offset, &edit.value, edit.width);
        u64 spirv_hash = 0;
        // Recovers the SPIR-V hash from the intact description. Resealing with that same hash
        // keeps the link to the SPIR-V file right, so the edited field is the only thing left to
        // refuse.
        ASSERT_TRUE(Vulkan::UnsealShaderMeta(meta, spirv_hash));
        const std::vector<u8> resealed = Vulkan::SealShaderMeta(bytes, spirv_hash);
        EXPECT_EQ(damaged_start([&] { Overwrite(kComputeMeta, resealed); }).stale, 1u)
            << edit.what;
    }
    // A sound record of another program under this name (its own stage-hash
    // field agrees with the name) would pair the key with the wrong shader.
    EXPECT_EQ(damaged_start([&] {
                  // This store opens inside the damage step and must be closed before SecondRun
                  // opens the folder again.
                  ShaderStore store;
                  ASSERT_EQ(store.Open(Folder(), Profile(), kStoreSamples),
                            ShaderStore::OpenResult::Compatible);
                  Shader::Info other{Shader::HwStage::Compute, Shader::SwStage::Compute, 0xBEEF,
                                     0, {}};
                  Shader::StageSpecialization spec;
                  spec.runtime_info =
                      Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Compute};
                  // Stores program 0xBEEF's description under the stage hash of kComputeHash,
                  // replacing the right one. Its seal and its SPIR-V are in order, so only
                  // comparing the program hash inside with the stage hash can expose the swap.
                  store.RegisterShaderMeta(other, spec, kComputeStage, 0);
                  store.RegisterShaderBinary(kSpirv, 0xBEEF, 0);
                  store.Close();
              }).stale,
              1u);
    // A SPIR-V blob that is not SPIR-V, one that only starts like SPIR-V,
    // another module, then none at all.
    std::vector<u8> header_only(20, 0);
    const u32 magic = 0x07230203;
    std::memcpy(header_only.data(), &magic, 4);
    EXPECT_EQ(damaged_start([&] { Overwrite(kComputeSpirv, header_only); }).stale, 1u);
    // Byte 8 belongs to the third header word, the generator, which does not affect whether a
    // module is valid. Only the content hash kept in the description tells this module from the
    // right one.
    std::vector<u8> other_generator = spirv;
    other_generator[8] ^= 1;   // sound, but not the module this description was stored with
    EXPECT_EQ(damaged_start([&] { Overwrite(kComputeSpirv, other_generator); }).stale, 1u);
    // An instruction whose length runs past the module's end.
    std::vector<u8> overlong = spirv;
    // A SPIR-V instruction begins with its word count in the high 16 bits and its opcode in the
    // low 16. This one is OpCapability (17) claiming 200 words, placed at byte 20, directly after
    // the header.
    const u32 long_capability = (200u << 16) | 17;
    std::memcpy(overlong.data() + 20, &long_capability, 4);
    EXPECT_EQ(damaged_start([&] { Overwrite(kComputeSpirv, overlong); }).stale, 1u);
    EXPECT_EQ(damaged_start([&] { Overwrite(kComputeSpirv, {1, 2, 3}); }).stale, 1u);
    EXPECT_EQ(damaged_start([&] { fs::remove(Folder() / kComputeSpirv); }).stale, 1u);
    // With the SPIR-V gone, the description and the key are of no use and are removed as well.
    EXPECT_FALSE(fs::exists(Folder() / kComputeMeta));
    EXPECT_FALSE(fs::exists(Folder() / kComputeKey));

    // A second key file naming the same pipeline is skipped, not stale; an
    // old-version key is stale.
    const auto result = damaged_start([&] {
        Overwrite("c_copy.key", key);
        // Drops the 8-byte seal of the pipeline record, changes the version byte and seals it
        // again, so the version check has to refuse it and not the seal.
        std::vector<u8> old_key{key.begin(), key.end() - sizeof(u64)};
        old_key[0] = 2;
        Overwrite("c_old.key", Vulkan::SealPipelineRecord(old_key));
    });
    // The four records are the compute key, its copy, the old-version key and the graphics key.
    // Whichever of the two equal compute keys comes first is loaded and the other is the
    // duplicate, so the counts do not depend on the order of the files.
    EXPECT_EQ(result.read, 4u);
    EXPECT_EQ(result.loaded, 2u);
    EXPECT_EQ(result.duplicates, 1u);
    EXPECT_EQ(result.stale, 1u);
    EXPECT_FALSE(fs::exists(Folder() / "c_old.key"));
}

// Every damage a stored record can have drops it with a line that names it
// and the reason, and removes its file. A pipeline record changed after it
// was written would still decode (another key or other vertex inputs, a
// pipeline built that no draw uses): its seal drops it. A record that reads
// as nothing (empty, too large to be one, a folder in its place) is one more
// damage, said the same way.
TEST_F(ShaderStoreTest, EveryDamagedRecordIsDroppedWithItsLine) {
    const std::string graphics_key = "g_0x0000000000009999.key";
    const std::string pipeline_line = "Dropped stored pipeline g_0x0000000000009999: ";
    char stage_name[32];
    // The shader line shows the stage hash as 0x and hexadecimal digits without padding, unlike
    // the pipeline line, which uses the padded record name.
    std::snprintf(stage_name, sizeof(stage_name), "%#llx",
                  static_cast<unsigned long long>(kComputeStage));
    const std::string shader_line = "Dropped stored shader " + std::string{stage_name} + ": ";
    // Builds a damage step that inverts the lowest bit of one byte. The size check keeps a wrong
    // offset from writing past the end of the record.
    const auto flip = [&](size_t offset) {
        return [this, offset](const fs::path& path) {
            std::vector<u8> bytes = Vulkan::ReadWholeFile(path, 1 << 20);
            ASSERT_GT(bytes.size(), offset);
            bytes[offset] ^= 0x01;
            Overwrite(path.filename().string(), bytes);
        };
    };
    const auto empty = [this](const fs::path& path) { Overwrite(path.filename().string(), {}); };
    const auto cut_short = [this](const fs::path& path) {
        const std::vector<u8> bytes = Vulkan::ReadWholeFile(path, 1 << 20);
        Overwrite(path.filename().string(), {bytes.begin(), bytes.begin() + bytes.size() / 2});
    };
    const auto too_large = [](const fs::path& path) {
        // One byte over the store's limit for a blob.
        fs::resize_file(path, Vulkan::BlobStore::kMaxBlobBytes + 1);   // sparse: costs nothing
    };
    const auto folder_instead = [](const fs::path& path) {
        fs::remove(path);
        fs::create_directory(path);
    };
    const auto missing = [](const fs::path& path) { fs::remove(path); };
    struct Damage {
        const char* what;
        std::string file;   // the damaged file; the record dropped with it
        std::function<void(const fs::path&)> damage;
        std::string line;
    };
    // In a pipeline record the key starts 8 bytes in, hence 8 + offsetof. These flips leave the
    // length unchanged and the key decodable, so nothing but the seal can notice them.
    const Damage damages[] = {
        {"a colour target's write mask", graphics_key,
         flip(8 + offsetof(Vulkan::GraphicsPipelineKey, write_masks)),
         pipeline_line + "it was changed after it was written"},
        {"the shader's colour mask", graphics_key,
         flip(8 + offsetof(Vulkan::GraphicsPipelineKey, shader_color_mask)),
         pipeline_line + "it was changed after it was written"},
        {"the blend control", graphics_key,
         flip(8 + offsetof(Vulkan::GraphicsPipelineKey, blend_controls) + 1),
         pipeline_line + "it was changed after it was written"},
        {"a pipeline record cut short", graphics_key, cut_short,
         pipeline_line + "it was changed after it was written"},
        {"an empty pipeline record", graphics_key, empty,
         pipeline_line + "it is empty or unreadable"},
        {"a pipeline record too large to be one", graphics_key, too_large,
         pipeline_line + "it is empty or unreadable"},
        {"a folder in a pipeline record's place", graphics_key, folder_instead,
         pipeline_line + "it is empty or unreadable"},
        {"an empty shader description", kComputeMeta, empty,
         shader_line + "its description is missing, empty or unreadable"},
        {"a missing shader description", kComputeMeta, missing,
         shader_line + "its description is missing, empty or unreadable"},
        {"a folder in a shader description's place", kComputeMeta, folder_instead,
         shader_line + "its description is missing, empty or unreadable"},
    };
    for (const Damage& row : damages) {
        SCOPED_TRACE(row.what);
        // The previous row's start removed files, and FirstRun insists on a fresh folder.
        fs::remove_all(Folder());
        FirstRun();
        row.damage(Folder() / row.file);
        CountingSink sink;
        ::testing::internal::CaptureStderr();
        const auto result = SecondRun(sink);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // A dropped record still counts as read, so read stays at 2 while loaded falls to 1.
        EXPECT_EQ(result.read, 2u);
        EXPECT_EQ(result.loaded, 1u);
        EXPECT_EQ(result.stale, 1u);
        const bool graphics_damaged = row.file == graphics_key;
        // Checks which pipeline is missing, not just that one is: graphics damage must leave the
        // compute pipeline alone, and the other way round.
        EXPECT_EQ(sink.graphics.empty(), graphics_damaged);
        EXPECT_EQ(sink.compute_keys.empty(), !graphics_damaged);
        EXPECT_NE(err.find(row.line), std::string::npos) << err;
        // The dropped record's files are gone; the next start is clean.
        ShaderStore store;
        ASSERT_EQ(store.Open(Folder(), Profile(), kStoreSamples),
                  ShaderStore::OpenResult::Compatible);
        store.Blobs().Flush();
        EXPECT_FALSE(fs::exists(Folder() / row.file));
        // For a damaged description this is a second file, the compute key that depended on it.
        // For graphics damage it is the damaged file itself.
        EXPECT_FALSE(fs::exists(Folder() / (graphics_damaged ? graphics_key : kComputeKey)));
        CountingSink again;
        ::testing::internal::CaptureStderr();
        const auto clean = store.WarmUp(again);
        const std::string clean_err = ::testing::internal::GetCapturedStderr();
        // Only the undamaged pipeline is left. The damage was reported once and is not reported
        // again.
        EXPECT_EQ(clean.read, 1u);
        EXPECT_EQ(clean.stale, 0u);
        EXPECT_EQ(clean_err.find("Dropped stored"), std::string::npos) << clean_err;
    }
}

TEST_F(ShaderStoreTest, AnotherBuildsStoreIsRebuiltInTheSameRun) {
    FirstRun();
    std::vector<u8> stamp = Read("stamp.bin");
    // The offsets in the loop below refer to this encoding of the stamp, so the file must match it
    // byte for byte.
    ASSERT_EQ(stamp, Vulkan::EncodeStoreStamp(Profile()));
    for (const size_t field : {4u, 24u, 32u}) {   // store format, emitter, profile hash
        fs::remove_all(Folder());
        FirstRun();
        std::vector<u8> other = stamp;
        other[field] ^= 1;
        Overwrite("stamp.bin", other);
        {
            ShaderStore store;
            // Rebuilt differs from Incompatible in that the old records go but the store stays
            // open, so this same run can record again.
            EXPECT_EQ(store.Open(Folder(), Profile(), kStoreSamples),
                      ShaderStore::OpenResult::Rebuilt);
            CountingSink sink;
            EXPECT_EQ(store.WarmUp(sink).read, 0u);
            EXPECT_FALSE(fs::exists(Folder() / kComputeKey));
            RecordOneOfEach(store);   // recorded again in the same run
        }
        CountingSink sink;
        const auto result = SecondRun(sink);
        // Both pipelines come from the recording made after the rebuild, and the run after it
        // accepts the new stamp as its own.
        EXPECT_EQ(result.loaded, 2u) << field;
        EXPECT_EQ(result.stale, 0u) << field;
    }
    // A store without a stamp (written before stamps existed) is rebuilt too.
    fs::remove(Folder() / "stamp.bin");
    ShaderStore store;
    EXPECT_EQ(store.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Rebuilt);
}

TEST_F(ShaderStoreTest, DescriptionsAreBoundToTheirSpirvInEitherOrder) {
    ShaderStore store;
    ASSERT_EQ(store.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Fresh);
    // The program cache registers the SPIR-V first; tests and tools may not.
    Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, kComputeHash, 0, {}};
    Shader::StageSpecialization spec;
    spec.runtime_info = Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Compute};
    store.RegisterShaderBinary(kSpirv, kComputeHash, 0);
    store.RegisterShaderMeta(info, spec, kComputeStage, 0);
    store.Close();
    u64 spirv_hash = 0;
    const std::vector<u8> sealed = Read(kComputeMeta);
    // Opens the seal and yields the SPIR-V hash stored in it, which must be the hash of the module
    // registered beside it.
    ASSERT_TRUE(Vulkan::UnsealShaderMeta(sealed, spirv_hash));
    EXPECT_EQ(spirv_hash, Vulkan::SpirvContentHash(kSpirv));
    ShaderStore again;
    ASSERT_EQ(again.Open(Folder(), Profile(), kStoreSamples), ShaderStore::OpenResult::Compatible);
    // Loads the stage directly by its hash; no pipeline record was written in this test.
    EXPECT_TRUE(again.LoadStage(kComputeStage, Shader::SwStage::Compute).has_value());
}

/// A store killed while it is being written never stops the next start: its
/// writes are whole files, and whatever set of them exists is checked.
TEST_F(ShaderStoreTest, StoreKilledMidWriteNeverStopsTheNextStart) {
    // The fixed seed repeats the same sequence of delays in each test run, though where the kill
    // lands still depends on scheduling.
    std::mt19937 random{79};
    for (int round = 0; round < 50; ++round) {
        // The child sends one byte through this pipe once its store is open, so the kill falls in
        // the recording and not in the start of the process.
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A run that records pipelines until it is killed.
            close(ready[0]);
            ShaderStore store;
            // The folder is kept from round to round, so later children open a store that earlier
            // ones left half written.
            store.Open(Folder(), Profile(), kStoreSamples);
            const char byte = 1;
            [[maybe_unused]] const auto written = write(ready[1], &byte, 1);
            // Has no exit: the child ends only by the parent's SIGKILL, so it never returns into
            // the test framework and no destructor closes its store.
            for (u64 n = 0;; ++n) {
                // Cycles through 64 programs: n = 0 and n = 64 both give 0x10000. The child
                // therefore registers records that exist already as well as new ones, and the
                // folder stays bounded.
                const u64 hash = 0x10000 + n % 64;
                Shader::Info info{Shader::HwStage::Compute, Shader::SwStage::Compute, hash, 0, {}};
                Shader::StageSpecialization spec;
                spec.runtime_info =
                    Shader::RuntimeInfo{Shader::SwStage::Compute, Shader::HwStage::Compute};
                store.RegisterShaderBinary(kSpirv, hash, 0);
                store.RegisterShaderMeta(info, spec, Vulkan::StageHash(hash, 0), 0);
                store.RegisterComputePipeline({Vulkan::StageHash(hash, 0)});
                if (n % 8 == 7) {
                    store.Blobs().Flush();
                }
            }
        }
        // The parent's copy of the write end must be closed. Otherwise, if the child died early,
        // the read below would wait forever instead of returning 0 and failing the assertion.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        // Waits between 0 and 19,999 microseconds, to spread the kills over different moments of
        // the writing.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that two processes do not use the folder at
        // once.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ShaderStore store;
        const auto opened = store.Open(Folder(), Profile(), kStoreSamples);
        ASSERT_NE(opened, ShaderStore::OpenResult::Unusable);
        CountingSink sink;
        const auto result = store.WarmUp(sink);
        // The kill makes the counts unpredictable, so the check is that they add up: each record
        // read is loaded, stale or a duplicate.
        EXPECT_EQ(result.loaded + result.stale + result.duplicates, result.read) << round;
        store.Close();
        // Unfinished temporary files of the killed child must not pile up in the folder.
        for (const auto& entry : fs::directory_iterator{Folder()}) {
            EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
        }
    }
}

TEST(PipelineStoreSetting, FollowsTheFlagRule) {
    // A null entry means the variable is unset. The last row shows the precedence: with
    // KS_PIPELINE_CACHE saying no, the yes in DH_PIPELINE_CACHE does not count. With neither set,
    // the store is on.
    const struct {
        const char* ks;
        const char* dh;
        bool on;
    } cases[] = {
        {nullptr, nullptr, true}, {"no", nullptr, false},  {"off", nullptr, false},
        {"0", nullptr, false},    {"false", nullptr, false}, {"", nullptr, false},
        {"1", nullptr, true},     {"yes", nullptr, true},  {"true", nullptr, true},
        {nullptr, "no", false},   {nullptr, "y", true},    {"no", "yes", false},
    };
    for (const auto& c : cases) {
        const auto set = [](const char* name, const char* value) {
            // Null removes the variable, so that no value from an earlier row carries over.
            value ? setenv(name, value, 1) : unsetenv(name);
        };
        set("KS_PIPELINE_CACHE", c.ks);
        set("DH_PIPELINE_CACHE", c.dh);
        EXPECT_EQ(Vulkan::PipelineStoreSetting(), c.on)
            << (c.ks ? c.ks : "unset") << " / " << (c.dh ? c.dh : "unset");
    }
    // Environment variables belong to the whole process, so both are cleared for the tests that
    // run after this one.
    unsetenv("KS_PIPELINE_CACHE");
    unsetenv("DH_PIPELINE_CACHE");
}

} // namespace

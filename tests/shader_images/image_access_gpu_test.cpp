// GCN image instructions through the whole shader path on the device: T#
// and S# in user data, linear images in the guest arena, results written to
// a buffer (or the image itself) and compared with the texels computed here.
//
// User data: T# in s[0:7], S# in s[8:11], the result buffer's V# in s[12:15].

#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gpu_bench/gpu_test.h"
#include "shader_records/descriptors.h"
#include "shader_run/shader_run.h"

namespace ks::test {
namespace {

constexpr std::uint32_t kFormat32 = 4, kFormat32x4 = 14;
constexpr std::uint32_t kUint = 4, kFloat = 7;
constexpr std::uint32_t kType2D = 9, kType2DArray = 13;

std::uint32_t Bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

struct ImageFields {
    std::uint64_t base = 0;
    std::uint32_t data_format = kFormat32x4;
    std::uint32_t number_format = kFloat;
    std::uint32_t type = kType2D;
    std::uint32_t width = 4;
    std::uint32_t height = 4;
    std::uint32_t layers = 1;
    std::array<std::uint32_t, 4> select{4, 5, 6, 7};
};

/// A linear image descriptor (pitch = width).
std::array<std::uint32_t, 8> ImageWords(const ImageFields& f) {
    std::array<std::uint32_t, 8> words{};
    words[0] = static_cast<std::uint32_t>(f.base >> 8);
    words[1] = static_cast<std::uint32_t>(f.base >> 40) & 0x3F;
    words[1] |= f.data_format << 20 | f.number_format << 26;
    words[2] = (f.width - 1) | (f.height - 1) << 14;
    words[3] = f.select[0] | f.select[1] << 3 | f.select[2] << 6 | f.select[3] << 9 | f.type << 28;
    words[4] = (f.layers - 1) | (f.width - 1) << 13;
    return words;
}

class ImageAccess : public GpuTest {
protected:
    GuestArena memory;
    std::uint64_t out = 0;

    /// The user data for an image and the 64-dword result buffer.
    std::array<std::uint32_t, 16> UserData(const ImageFields& image, std::uint32_t sampler0 = 0) {
        out = memory.Allocate(64 * 4);
        std::array<std::uint32_t, 16> words{};
        const auto t = ImageWords(image);
        std::copy(t.begin(), t.end(), words.begin());
        words[8] = sampler0;
        const AmdGpu::Buffer v = Shader::Testing::PackBuffer(
            {.base = out, .num_records = 64 * 4, .nfmt = AmdGpu::NumberFormat::Uint,
             .dfmt = AmdGpu::DataFormat::Format32});
        std::copy(v.words.begin(), v.words.end(), words.begin() + 12);
        return words;
    }

    std::vector<std::uint32_t> Run(const std::string& source,
                                   const std::array<std::uint32_t, 16>& user_data,
                                   std::size_t count) {
        RunShader(Gpu(), memory,
                  ShaderRunJob{.source = source, .user_data = user_data,
                               .workgroup_size = {1, 1, 1}});
        return memory.Read<std::uint32_t>(out, count);
    }
};

/// A 4x4 RGBA32F image; texel (x, y) = (x + 10y, 100 + x, 200 + y, 1).
std::vector<float> GradientTexels() {
    std::vector<float> texels;
    for (std::uint32_t y = 0; y < 4; ++y) {
        for (std::uint32_t x = 0; x < 4; ++x) {
            texels.insert(texels.end(), {float(x + 10 * y), float(100 + x), float(200 + y), 1.0f});
        }
    }
    return texels;
}

std::string MovFloat(std::uint32_t reg, float value) {
    return fmt::format("v_mov_b32 v{}, 0x{:08x}\n", reg, Bits(value));
}

TEST_F(ImageAccess, SamplesAndGathersGiveTheHostTexels) {
    const std::vector<float> texels = GradientTexels();
    const std::uint64_t base = memory.Place(std::span<const float>{texels});
    const auto user_data = UserData({.base = base});
    const auto texel = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (y * 4 + x) * 4;
        return std::vector<std::uint32_t>{Bits(texels[at]), Bits(texels[at + 1]),
                                          Bits(texels[at + 2]), Bits(texels[at + 3])};
    };
    const std::string store = "buffer_store_dwordx4 v[4:7], off, s[12:15], 0\ns_endpgm\n";
    // Texel (1, 2) by its centre: normalised (0.375, 0.625), unnormalised (1.5, 2.5).
    const std::string centre = MovFloat(0, 0.375f) + MovFloat(1, 0.625f);
    struct Case {
        const char* name;
        std::string source;
        std::vector<std::uint32_t> expected;
    };
    const Case cases[] = {
        {"level zero", centre + "image_sample_lz v[4:7], v[0:3], s[0:7], s[8:11] dmask:0xf\n" + store,
         texel(1, 2)},
        {"explicit level", centre + MovFloat(2, 0.0f) +
                               "image_sample_l v[4:7], v[0:3], s[0:7], s[8:11] dmask:0xf\n" + store,
         texel(1, 2)},
        {"unnormalised coordinates",
         MovFloat(0, 1.5f) + MovFloat(1, 2.5f) +
             "image_sample_lz v[4:7], v[0:3], s[0:7], s[8:11] dmask:0xf unorm\n" + store,
         texel(1, 2)},
        {"mask 0b1010 packs green and alpha",
         centre + "v_mov_b32 v6, 0\nv_mov_b32 v7, 0\n"
                  "image_sample_lz v[4:5], v[0:3], s[0:7], s[8:11] dmask:0xa\n" + store,
         {texel(1, 2)[1], texel(1, 2)[3], 0, 0}},
        // The corner shared by texels (1..2, 1..2): red of (1,2), (2,2), (2,1), (1,1).
        {"gather of red", MovFloat(0, 0.5f) + MovFloat(1, 0.5f) +
                              "image_gather4_lz v[4:7], v[0:3], s[0:7], s[8:11] dmask:0x1\n" + store,
         {Bits(21.0f), Bits(22.0f), Bits(12.0f), Bits(11.0f)}},
        {"gather of green", MovFloat(0, 0.5f) + MovFloat(1, 0.5f) +
                                "image_gather4_lz v[4:7], v[0:3], s[0:7], s[8:11] dmask:0x2\n" + store,
         {Bits(101.0f), Bits(102.0f), Bits(102.0f), Bits(101.0f)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Run(c.source, user_data, 4), c.expected);
    }
}

TEST_F(ImageAccess, LoadsStoresAndSizeQueries) {
    const std::vector<float> texels = GradientTexels();
    const std::uint64_t base = memory.Place(std::span<const float>{texels});
    const auto user_data = UserData({.base = base});
    // Load texel (3, 1) with mask 0b0101: red and blue.
    const auto loaded = Run("v_mov_b32 v0, 3\nv_mov_b32 v1, 1\nv_mov_b32 v6, 0\nv_mov_b32 v7, 0\n"
                            "image_load v[4:5], v[0:3], s[0:7] dmask:0x5\n"
                            "buffer_store_dwordx4 v[4:7], off, s[12:15], 0\ns_endpgm\n",
                            user_data, 4);
    EXPECT_EQ(loaded, (std::vector<std::uint32_t>{Bits(13.0f), Bits(201.0f), 0, 0}));
    // Width, height and the level count.
    const auto size = Run("v_mov_b32 v0, 0\n"
                          "image_get_resinfo v[4:7], v0, s[0:7] dmask:0xf\n"
                          "buffer_store_dwordx4 v[4:7], off, s[12:15], 0\ns_endpgm\n",
                          user_data, 4);
    EXPECT_EQ(size[0], 4u);
    EXPECT_EQ(size[1], 4u);
    EXPECT_EQ(size[3], 1u);
    // Store green-only at (2, 3): the other channels become 0.
    Run("v_mov_b32 v0, 2\nv_mov_b32 v1, 3\n" + MovFloat(4, 7.5f) +
            "image_store v4, v[0:3], s[0:7] dmask:0x2\ns_endpgm\n",
        user_data, 0);
    const auto stored = memory.Read<float>(base + (3 * 4 + 2) * 16, 4);
    EXPECT_EQ(stored, (std::vector<float>{0.0f, 7.5f, 0.0f, 0.0f}));
    // A mip store of the constant level 0 at (0, 0): lavapipe has no level
    // operand on stores, so the level's view serves it.
    Run("v_mov_b32 v0, 0\nv_mov_b32 v1, 0\nv_mov_b32 v2, 0\n" + MovFloat(4, 2.5f) +
            "image_store_mip v4, v[0:3], s[0:7] dmask:0x1\ns_endpgm\n",
        user_data, 0);
    EXPECT_EQ(memory.Read<float>(base, 4), (std::vector<float>{2.5f, 0.0f, 0.0f, 0.0f}));
}

TEST_F(ImageAccess, ASwappedSelectionIsUndoneOnStoresAndAppliedOnLoads) {
    // DstSelect (Y, X, Z, W): the shader's red is the image's green. A
    // storage write swaps in the shader; a read goes through the view.
    const std::vector<float> texels = GradientTexels();
    const std::uint64_t base = memory.Place(std::span<const float>{texels});
    const auto user_data = UserData({.base = base, .select = {5, 4, 6, 7}});
    Run("v_mov_b32 v0, 1\nv_mov_b32 v1, 0\n" + MovFloat(4, 1.0f) + MovFloat(5, 2.0f) +
            MovFloat(6, 3.0f) + MovFloat(7, 4.0f) +
            "image_store v[4:7], v[0:3], s[0:7] dmask:0xf\ns_endpgm\n",
        user_data, 0);
    EXPECT_EQ(memory.Read<float>(base + 1 * 16, 4), (std::vector<float>{2.0f, 1.0f, 3.0f, 4.0f}));
    const auto values = Run("v_mov_b32 v0, 3\nv_mov_b32 v1, 0\n"
                            "image_load v[4:7], v[0:3], s[0:7] dmask:0xf\n"
                            "buffer_store_dwordx4 v[4:7], off, s[12:15], 0\ns_endpgm\n",
                            user_data, 4);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{Bits(103.0f), Bits(3.0f), Bits(200.0f),
                                                  Bits(1.0f)}));
}

TEST_F(ImageAccess, AtomicsOnAnArrayImageHitTheirLayer) {
    // A 2x2 image of two layers of 32-bit words: layer l, texel (x, y) = 100l + 10y + x.
    std::vector<std::uint32_t> words;
    for (std::uint32_t l = 0; l < 2; ++l) {
        for (std::uint32_t i = 0; i < 4; ++i) {
            words.push_back(100 * l + 10 * (i / 2) + i % 2);
        }
    }
    const std::uint64_t base = memory.Place(std::span<const std::uint32_t>{words});
    const auto user_data = UserData({.base = base, .data_format = kFormat32, .number_format = kUint,
                                     .type = kType2DArray, .width = 2, .height = 2, .layers = 2});
    // Swap at (1, 0, layer 1), add at (0, 1, layer 1), both returning the old value.
    const auto old = Run("v_mov_b32 v0, 1\nv_mov_b32 v1, 0\nv_mov_b32 v2, 1\nv_mov_b32 v4, 77\n"
                         "image_atomic_swap v4, v[0:3], s[0:7] dmask:0x1 glc da\n"
                         "v_mov_b32 v0, 0\nv_mov_b32 v1, 1\nv_mov_b32 v5, 5\n"
                         "image_atomic_add v5, v[0:3], s[0:7] dmask:0x1 glc da\n"
                         "buffer_store_dwordx2 v[4:5], off, s[12:15], 0\ns_endpgm\n",
                         user_data, 2);
    EXPECT_EQ(old, (std::vector<std::uint32_t>{101, 110}));
    EXPECT_EQ(memory.Read<std::uint32_t>(base, 8),
              (std::vector<std::uint32_t>{0, 1, 10, 11, 100, 77, 115, 111}));
}

// T# and S# loaded through pointers: table 1 holds the T# at dwords 0-7,
// the S# at 8-11 and at 12-13 a pointer to table 2 (the T# at 0-7, the S#
// at 8-11); s[0:1], s[2:3] and s[4:5] hold table 1's address, s[12:15] the
// result's V#. Each row samples texel (1, 2) by its centre and loads texel
// (3, 1), or is refused with the reason naming the access.
TEST_F(ImageAccess, Atk11DescriptorsThroughPointersGiveTheTexels) {
    const std::vector<float> texels = GradientTexels();
    const std::uint64_t base = memory.Place(std::span<const float>{texels});
    auto user_data = UserData({.base = base});
    std::vector<std::uint32_t> second(12, 0);
    std::copy(user_data.begin(), user_data.begin() + 8, second.begin());
    const std::uint64_t second_address = memory.Place(std::span<const std::uint32_t>{second});
    std::vector<std::uint32_t> first(second);
    first.resize(16, 0);
    first[12] = static_cast<std::uint32_t>(second_address);
    first[13] = static_cast<std::uint32_t>(second_address >> 32);
    const std::uint64_t first_address = memory.Place(std::span<const std::uint32_t>{first});
    for (std::size_t k = 0; k < 12; k += 2) {
        user_data[k] = static_cast<std::uint32_t>(first_address);
        user_data[k + 1] = static_cast<std::uint32_t>(first_address >> 32);
    }
    const std::vector<std::uint32_t> expected{Bits(21.0f), Bits(101.0f), Bits(202.0f),
                                              Bits(1.0f),  Bits(13.0f),  Bits(103.0f),
                                              Bits(201.0f), Bits(1.0f)};
    // T# in s[20:27], S# in s[28:31].
    const std::string use = "s_waitcnt lgkmcnt(0)\n" + MovFloat(0, 0.375f) + MovFloat(1, 0.625f) +
                            "image_sample_lz v[4:7], v[0:3], s[20:27], s[28:31] dmask:0xf\n"
                            "v_mov_b32 v0, 3\nv_mov_b32 v1, 1\n"
                            "image_load v[8:11], v[0:3], s[20:27] dmask:0xf\n"
                            "s_waitcnt vmcnt(0)\n"
                            "buffer_store_dwordx4 v[4:7], off, s[12:15], 0\n"
                            "buffer_store_dwordx4 v[8:11], off, s[12:15], 0 offset:16\n"
                            "s_endpgm\n";
    struct Case {
        const char* name;
        std::string loads;
        std::vector<std::string> refusal; ///< empty: the texels
    };
    const Case cases[] = {
        {"both through s[0:1]",
         "s_load_dwordx8 s[20:27], s[0:1], 0x0\ns_load_dwordx4 s[28:31], s[0:1], 0x8\n"},
        {"T# through s[2:3], S# through s[4:5]",
         "s_load_dwordx8 s[20:27], s[2:3], 0x0\ns_load_dwordx4 s[28:31], s[4:5], 0x8\n"},
        {"pointer copied by s_mov_b64",
         "s_mov_b64 s[8:9], s[2:3]\ns_load_dwordx8 s[20:27], s[8:9], 0x0\n"
         "s_load_dwordx4 s[28:31], s[8:9], 0x8\n"},
        {"S# through a pointer moved 32 bytes by s_add_u32/s_addc_u32",
         "s_load_dwordx8 s[20:27], s[2:3], 0x0\ns_add_u32 s8, s2, 32\ns_addc_u32 s9, s3, 0\n"
         "s_load_dwordx4 s[28:31], s[8:9], 0x0\n"},
        {"T# in halves of four dwords",
         "s_load_dwordx4 s[20:23], s[2:3], 0x0\ns_load_dwordx4 s[24:27], s[2:3], 0x4\n"
         "s_load_dwordx4 s[28:31], s[2:3], 0x8\n"},
        {"both two levels deep",
         "s_load_dwordx2 s[8:9], s[2:3], 0xc\ns_waitcnt lgkmcnt(0)\n"
         "s_load_dwordx8 s[20:27], s[8:9], 0x0\ns_load_dwordx4 s[28:31], s[8:9], 0x8\n"},
        {"T# two levels deep, S# one",
         "s_load_dwordx2 s[8:9], s[0:1], 0xc\ns_waitcnt lgkmcnt(0)\n"
         "s_load_dwordx8 s[20:27], s[8:9], 0x0\ns_load_dwordx4 s[28:31], s[0:1], 0x8\n"},
        {"T# through a pointer whose high half is a literal",
         "s_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\ns_load_dwordx8 s[20:27], s[8:9], 0x0\n"
         "s_load_dwordx4 s[28:31], s[2:3], 0x8\n",
         {"The descriptor of ImageSampleRaw"}},
        {"S# alone through a pointer whose high half is a literal",
         "s_load_dwordx8 s[20:27], s[2:3], 0x0\ns_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\n"
         "s_load_dwordx4 s[28:31], s[8:9], 0x8\n",
         {"The descriptor of ImageSampleRaw"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = c.loads + use;
        if (c.refusal.empty()) {
            EXPECT_EQ(Run(source, user_data, 8), expected);
            continue;
        }
        ::testing::internal::CaptureStderr();
        const auto shader = TranslateCompute(memory, {.source = source, .user_data = user_data});
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(shader->program.has_value());
        for (const std::string& reason : c.refusal) {
            EXPECT_NE(log.find(reason), std::string::npos) << log;
        }
    }
}

// Fails now: the refusal of an S# read through a pointer the gather does
// not follow names "ImageSampleRaw" as for the T#: neither the guest
// instruction and its offset nor which of the two descriptors it is.
TEST_F(ImageAccess, DISABLED_Atk11RefusalNamesTheSamplerAndTheInstruction) {
    auto user_data = UserData({.base = memory.Allocate(256)});
    const std::uint64_t table = memory.Place(std::span<const std::uint32_t>{user_data});
    for (std::size_t k = 0; k < 12; k += 2) {
        user_data[k] = static_cast<std::uint32_t>(table);
        user_data[k + 1] = static_cast<std::uint32_t>(table >> 32);
    }
    const std::string source =
        "s_load_dwordx8 s[20:27], s[2:3], 0x0\ns_mov_b32 s8, s2\ns_mov_b32 s9, 0x20\n"
        "s_load_dwordx4 s[28:31], s[8:9], 0x8\ns_waitcnt lgkmcnt(0)\n" + MovFloat(0, 0.375f) +
        MovFloat(1, 0.625f) + "image_sample_lz v[4:7], v[0:3], s[20:27], s[28:31] dmask:0xf\n"
        "s_waitcnt vmcnt(0)\nbuffer_store_dwordx4 v[4:7], off, s[12:15], 0\ns_endpgm\n";
    ::testing::internal::CaptureStderr();
    const auto shader = TranslateCompute(memory, {.source = source, .user_data = user_data});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shader->program.has_value());
    EXPECT_NE(log.find("IMAGE_SAMPLE_LZ at 0x24"), std::string::npos) << log;
    EXPECT_NE(log.find("sampler"), std::string::npos) << log;
}

} // namespace
} // namespace ks::test

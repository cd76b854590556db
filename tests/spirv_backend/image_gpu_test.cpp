// Image operations on tiny images on the device: sampling (cube maps through
// their layer), fetches, size queries, storage reads, writes and atomics.

#include <array>
#include <bit>
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "compute_programs.h"
#include "gpu_bench/compute_runner.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/spirv_check.h"

namespace ks::test {
namespace {

using AmdGpu::ImageType;
using ImageOps = GpuTest;

std::uint32_t FloatBits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// These pairs must agree with the Vulkan formats of the uploaded images: kFormat32x4 with kFloat
// for the two RGBA float images, kFormat32 with kUint for the R32 storage image.
constexpr std::uint32_t kFormat32x4 = 14, kFormat32 = 4;
constexpr std::uint32_t kFloat = 7, kUint = 4;
// The program's images, in binding order after the two buffers.
constexpr std::uint32_t kSampled = 0, kStorage = 1, kCube = 2;

struct ImageCase {
    // Shown through SCOPED_TRACE, so a failed check names its case.
    const char* name;
    // Appends the case's operations and returns the one u32 that the loop stores in output word 0.
    std::function<Value(ComputeProgram&)> build;
    std::uint32_t expected;
};

Value Coords2(ComputeProgram& p, float x, float y) {
    return p.Op(Opcode::CompositeConstructF32x2, {Value{x}, Value{y}});
}
Value Texel(ComputeProgram& p, std::uint32_t x, std::uint32_t y) {
    return p.Op(Opcode::CompositeConstructU32x2, {Value{x}, Value{y}});
}
// Keeps the exact bits of component 0, so the comparison needs no rounding tolerance.
Value Red(ComputeProgram& p, const Value& color) {
    return p.Op(Opcode::BitCastU32F32, {p.Op(Opcode::CompositeExtractF32x4, {color, Value{0u}})});
}

TEST_F(ImageOps, TinyImagesGiveTheirTexels) {
    // Sampled 2x2: texel (x, y) holds x + 10y in red. Storage 2x2 of u32:
    // 5, 6 / 7, 8. Cube of six 1x1 faces: face f holds f.
    std::vector<float> sampled;
    // Rows are the outer loop, so the four texels are stored as 0, 1, 10, 11 in red. The constant
    // 100 in green makes a mixed-up channel visible.
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 2; ++x) {
            sampled.insert(sampled.end(), {float(x + 10 * y), 100.0f, 0.0f, 1.0f});
        }
    }
    const std::array<std::uint32_t, 4> storage{5, 6, 7, 8};
    std::vector<float> cube;
    for (std::uint32_t face = 0; face < 6; ++face) {
        cube.insert(cube.end(), {float(face), 0.0f, 0.0f, 1.0f});
    }
    // The order must match kSampled, kStorage, kCube and the AddImage calls below. The texels are
    // views into the local containers above, which therefore have to outlive every RunCompute
    // call.
    const std::array<ImageDesc, 3> images{{
        {.format = vk::Format::eR32G32B32A32Sfloat,
         .width = 2,
         .height = 2,
         .texels = std::as_bytes(std::span{sampled})},
        {.format = vk::Format::eR32Uint,
         .width = 2,
         .height = 2,
         .texels = std::as_bytes(std::span{storage}),
         .storage = true},
        {.format = vk::Format::eR32G32B32A32Sfloat,
         .width = 1,
         .height = 1,
         .layers = 6,
         .texels = std::as_bytes(std::span{cube})},
    }};
    const ImageCase cases[] = {
        {"sample texel (1, 0)",
         [](ComputeProgram& p) {
             // The centre of texel (1, 0) in a 2x2 image is ((1 + 0.5) / 2, 0.5 / 2) = (0.75,
             // 0.25).
             return Red(p, p.Op(Opcode::ImageSampleExplicitLod,
                                {Value{kSampled}, Coords2(p, 0.75f, 0.25f), Value{0.0f}, Value{}}));
         },
         FloatBits(1.0f)},
        {"sample texel (0, 1) with offset (1, 0)",
         [](ComputeProgram& p) {
             // The coordinates hit the centre of texel (0, 1), which holds 10. The offset moves
             // one texel in x, so 11 comes back; 10 would mean that the offset was lost.
             return Red(p,
                        p.Op(Opcode::ImageSampleExplicitLod,
                             {Value{kSampled}, Coords2(p, 0.25f, 0.75f), Value{0.0f}, Value{1u}}));
         },
         FloatBits(11.0f)},
        {"fetch texel (1, 1)",
         [](ComputeProgram& p) {
             // A fetch takes whole texel coordinates and no sampler: 1 + 10 * 1 = 11.
             return Red(
                 p, p.Op(Opcode::ImageRead, {Value{kSampled}, Texel(p, 1, 1), Value{0u}, Value{}}));
         },
         FloatBits(11.0f)},
        {"size and levels",
         [](ComputeProgram& p) {
             // Three results are packed into one word: width 2, height 2 times 10 and the level
             // count 1 times 100 give 122, so a wrong digit tells which component failed.
             const Value size =
                 p.Op(Opcode::ImageQueryDimensions, {Value{kSampled}, Value{0u}, Value{true}});
             const auto at = [&](std::uint32_t i) {
                 return p.Op(Opcode::CompositeExtractU32x4, {size, Value{i}});
             };
             return p.Op(
                 Opcode::IAdd32,
                 {at(0), p.Op(Opcode::IAdd32, {p.Op(Opcode::IMul32, {at(1), Value{10u}}),
                                               p.Op(Opcode::IMul32, {at(3), Value{100u}})})});
         },
         2 + 20 + 100},
        {"cube face 5 of cube 0 through its layer",
         [](ComputeProgram& p) {
             // The third coordinate picks the layer. A face has a single texel whose red is the
             // face number, so the result shows which face was reached.
             const Value coords =
                 p.Op(Opcode::CompositeConstructF32x3, {Value{1.25f}, Value{1.75f}, Value{5.0f}});
             return Red(p, p.Op(Opcode::ImageSampleExplicitLod,
                                {Value{kCube}, coords, Value{0.0f}, Value{}}));
         },
         FloatBits(5.0f)},
        {"atomic add returns the old texel, a read sees the sum",
         [](ComputeProgram& p) {
             // Texel (1, 0) starts at 6. The atomic returns 6 and leaves 9, and the read has to
             // come after it: 6 + 9 * 100 = 906, whereas an early read would give 606.
             const Value old =
                 p.Op(Opcode::ImageAtomicIAdd32, {Value{kStorage}, Texel(p, 1, 0), Value{3u}});
             const Value now =
                 p.Op(Opcode::ImageRead, {Value{kStorage}, Texel(p, 1, 0), Value{}, Value{}});
             // A read of the u32 image also yields a float vector, whose bits are the integer.
             // They are cast back, not converted.
             const Value red = p.Op(Opcode::BitCastU32F32,
                                    {p.Op(Opcode::CompositeExtractF32x4, {now, Value{0u}})});
             return p.Op(Opcode::IAdd32, {old, p.Op(Opcode::IMul32, {red, Value{100u}})});
         },
         6 + 900},
        {"write then read a storage texel",
         [](ComputeProgram& p) {
             // The integer 42 travels as float bits, since the write takes a float colour. The
             // texel held 7 before, so reading 42 proves that the write arrived.
             const Value color =
                 p.Op(Opcode::CompositeConstructF32x4, {p.Op(Opcode::BitCastF32U32, {Value{42u}}),
                                                        Value{0.0f}, Value{0.0f}, Value{0.0f}});
             p.Op(Opcode::ImageWrite, {Value{kStorage}, Texel(p, 0, 1), Value{}, Value{}, color});
             const Value now =
                 p.Op(Opcode::ImageRead, {Value{kStorage}, Texel(p, 0, 1), Value{}, Value{}});
             return p.Op(Opcode::BitCastU32F32,
                         {p.Op(Opcode::CompositeExtractF32x4, {now, Value{0u}})});
         },
         42},
    };
    // The program is built anew for each case. The two cases that change the storage image use
    // different texels, (1, 0) and (0, 1), so neither depends on the other's result.
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        ComputeProgram p;
        using Shader::IR::Testing::ProgramBuilder;
        // All three images are declared even when a case uses just one, which keeps the binding
        // numbers the same throughout.
        p.builder.AddImage(
            ProgramBuilder::ImageDescriptor(ImageType::Color2D, kFormat32x4, kFloat, 2, 2));
        p.builder.AddImage(
            ProgramBuilder::ImageDescriptor(ImageType::Color2D, kFormat32, kUint, 2, 2),
            {.is_storage = true, .has_storage_format = true});
        p.builder.AddImage(
            ProgramBuilder::ImageDescriptor(ImageType::Cube, kFormat32x4, kFloat, 1, 1));
        // Matches the single sampler requested in the ComputeJob.
        p.builder.AddSampler();
        p.builder.Info().has_image_write = true;
        p.Out(0, c.build(p));
        const auto words = p.Emit();
        // An assertion, not an expectation: an invalid module ends the test before it can reach
        // the device.
        ASSERT_EQ(ValidateSpirv(words), "");
        const std::array<std::uint32_t, 1> input{0};
        const Shader::PushData push{};
        const auto out =
            RunCompute(Gpu(), ComputeJob{.spirv = words,
                                         .input = std::as_bytes(std::span{input}),
                                         .output_size = 4,
                                         .push_data = std::as_bytes(std::span{&push, 1}),
                                         .images = images,
                                         .samplers = 1});
        // The output comes back as bytes, so the word is copied out instead of being read through
        // a cast pointer.
        std::uint32_t word = 0;
        std::memcpy(&word, out.data(), 4);
        EXPECT_EQ(word, c.expected) << std::hex << word;
    }
}

} // namespace
} // namespace ks::test

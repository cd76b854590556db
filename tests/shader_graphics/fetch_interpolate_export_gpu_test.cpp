// A GCN vertex and pixel shader pair drawn on the device: the vertex shader
// calls its fetch subroutine (in guest memory) for a float position and an
// 8-bit normalised colour and exports both; the pixel shader interpolates the
// colour and exports it to an 8-bit normalised target. With user clip
// planes enabled the vertex stage writes their distances and the host clips.

#include <cstring>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/recompiler.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/offscreen_draw.h"
#include "gpu_bench/spirv_check.h"
#include "shader_records/guest_memory.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;

constexpr std::uint64_t kFetchAddress = 0x10'0000;
constexpr std::uint64_t kTableAddress = 0x20'0000;

constexpr std::uint32_t Word3(std::uint32_t x, std::uint32_t y, std::uint32_t z, std::uint32_t w,
                              std::uint32_t num_format, std::uint32_t data_format) {
    return x | y << 3 | z << 6 | w << 9 | num_format << 12 | data_format << 15;
}

struct Translated {
    std::unique_ptr<Shader::Info> info;
    Shader::RuntimeInfo runtime{};
    Shader::Pools pools;
    std::optional<Shader::IR::Program> program;
    std::vector<std::uint32_t> spirv;
};

void Translate(Translated& shader, std::string_view source) {
    const std::vector<std::uint32_t> words = Shader::Gcn::Testing::Assemble(source);
    auto program = Shader::TranslateProgram(words, shader.pools, *shader.info, shader.runtime,
                                            Shader::Testing::LavapipeProfile());
    ASSERT_TRUE(program.has_value()) << source;
    shader.program.emplace(std::move(*program));
}

void Emit(Translated& shader, Shader::Backend::Bindings& bindings,
          const Shader::Gcn::FetchShaderData* fetch, const Shader::GuestMemoryReader* memory) {
    shader.spirv = Shader::Backend::SPIRV::EmitSPIRV(Shader::Testing::LavapipeProfile(),
                                                     shader.runtime, *shader.program, bindings,
                                                     fetch, memory);
    const std::string errors = ValidateSpirv(shader.spirv);
    ASSERT_EQ(errors, "") << DisassembleSpirv(shader.spirv);
}

/// The fetched triangle over the whole 16x16 target (red, green and blue
/// corners), with the user clip planes of `ucp_mask` bound from `planes`.
void DrawFetchedTriangle(GpuDevice& gpu, std::uint8_t ucp_mask, std::span<const float> planes,
                         Pixels& pixels) {
    Shader::Testing::FakeGuestMemory memory;
    memory.Map(kFetchAddress, std::span<const std::uint32_t>{Shader::Gcn::Testing::Assemble(
                                  "s_load_dwordx4 s[8:11], s[4:5], 0x0\n"
                                  "s_load_dwordx4 s[12:15], s[4:5], 0x4\n"
                                  "buffer_load_format_xyzw v[4:7], v0, s[8:11], 0 idxen\n"
                                  "buffer_load_format_xyzw v[8:11], v0, s[12:15], 0 idxen\n"
                                  "s_waitcnt vmcnt(0)\ns_setpc_b64 s[0:1]\n")});
    // Position: two floats, z and w from the selects' zero and one.
    // Colour: 8_8_8_8 normalised, identity selects.
    const std::array<std::uint32_t, 8> table{0, 0, 0, Word3(4, 5, 0, 1, 7, 11),
                                             0, 0, 0, Word3(4, 5, 6, 7, 0, 10)};
    memory.Map(kTableAddress, std::span<const std::uint32_t>{table});

    std::vector<std::uint32_t> user_data(16, 0);
    user_data[2] = static_cast<std::uint32_t>(kFetchAddress);
    user_data[4] = static_cast<std::uint32_t>(kTableAddress);

    Translated vs;
    vs.info = std::make_unique<Shader::Info>(HwStage::Vertex, SwStage::Vertex, 1, 0, user_data);
    vs.info->guest_memory = &memory;
    vs.runtime = Shader::Testing::VertexRuntime({.program = {.pgm_rsrc1 = 0x0F}});
    vs.runtime.vs.ucp_mask = ucp_mask;
    ASSERT_NO_FATAL_FAILURE(Translate(vs,
                                      "s_swappc_b64 s[0:1], s[2:3]\n"
                                      "exp pos0 v4, v5, v6, v7 done\n"
                                      "exp param0 v8, v9, v10, v11\n"
                                      "s_endpgm\n"));
    Shader::Gcn::FetchShaderData fetch;
    ASSERT_TRUE(Shader::Gcn::ParseFetchShader(*vs.info, fetch));

    Translated ps;
    ps.info = std::make_unique<Shader::Info>(HwStage::Fragment, SwStage::Fragment, 2, 0, user_data);
    ps.runtime = Shader::Testing::FragmentRuntime({.pgm_rsrc1 = 0x0F});
    ps.runtime.fs.input_addr = 0b10; // smooth I/J in v0, v1
    ps.runtime.fs.input_ena = 0b10;
    ps.runtime.fs.num_inputs = 1;
    ps.runtime.fs.inputs[0] = 0;
    // Export format 9 (all four), 8_8_8_8 normalised, identity selectors.
    const std::uint64_t cb = 10 | 0 << 6 | 9 << 13 | std::uint64_t{0x07060504} << 32;
    std::memcpy(ps.runtime.fs.color_buffers[0].data(), &cb, sizeof(cb));
    std::string pixel_source;
    for (int c = 0; c < 4; ++c) {
        pixel_source += fmt::format("v_interp_p1_f32 v{0}, v0, attr0.{1}\n"
                                    "v_interp_p2_f32 v{0}, v1, attr0.{1}\n",
                                    2 + c, "xyzw"[c]);
    }
    ASSERT_NO_FATAL_FAILURE(
        Translate(ps, pixel_source + "exp mrt0 v2, v3, v4, v5 done vm\ns_endpgm\n"));

    Shader::Backend::Bindings bindings{};
    ASSERT_NO_FATAL_FAILURE(Emit(vs, bindings, &fetch, &memory));
    ASSERT_NO_FATAL_FAILURE(Emit(ps, bindings, nullptr, nullptr));
    // The vertex stage's buffers are bindings 0, 1, ... in record order.
    std::uint32_t planes_binding = 0;
    for (std::uint32_t i = 0; i < vs.info->buffers.size(); ++i) {
        if (vs.info->buffers[i].buffer_type == Shader::BufferType::ClipPlanes) {
            planes_binding = i;
        }
    }

    struct Vertex {
        float x, y;
        std::uint32_t rgba;
    };
    const std::array<Vertex, 3> vertices{
        {{-1, -1, 0xFF0000FFu}, {3, -1, 0xFF00FF00u}, {-1, 3, 0xFFFF0000u}}};
    const std::array<VertexAttributeDesc, 2> attributes{{
        {.location = 0, .format = vk::Format::eR32G32Sfloat, .offset = 0},
        {.location = 1, .format = vk::Format::eR8G8B8A8Unorm, .offset = 8},
    }};
    pixels = DrawOffscreen(gpu, DrawJob{.vertex_spirv = vs.spirv,
                                        .fragment_spirv = ps.spirv,
                                        .vertices = std::as_bytes(std::span{vertices}),
                                        .vertex_stride = sizeof(Vertex),
                                        .attributes = attributes,
                                        .vertex_storage = std::as_bytes(planes),
                                        .vertex_storage_binding = planes_binding});
}

using GcnDraw = GpuTest;

TEST_F(GcnDraw, FetchedColoursAreInterpolatedAndExported) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    const std::array<float, 24> no_planes{};
    Pixels pixels;
    ASSERT_NO_FATAL_FAILURE(DrawFetchedTriangle(Gpu(), 0, no_planes, pixels));
    // Host reference: at a pixel centre (x, y) in clip space, the weights of
    // the green and blue corners are (x + 1) / 4 and (y + 1) / 4.
    for (const auto& [px, py] : {std::pair{0u, 0u}, {5u, 3u}, {10u, 2u}, {3u, 11u}}) {
        const float x = (px + 0.5f) / 16 * 2 - 1;
        const float y = (py + 0.5f) / 16 * 2 - 1;
        const float g = (x + 1) / 4, b = (y + 1) / 4, r = 1 - g - b;
        const std::uint32_t pixel = pixels.At(px, py);
        const auto channel = [&](int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
        EXPECT_NEAR(channel(0), r * 255, 2) << px << "," << py;
        EXPECT_NEAR(channel(8), g * 255, 2) << px << "," << py;
        EXPECT_NEAR(channel(16), b * 255, 2) << px << "," << py;
        EXPECT_EQ(channel(24), 255) << px << "," << py;
    }
}

TEST_F(GcnDraw, TwoUserClipPlanesClipTheTriangle) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    // Plane 0 keeps x >= 0, plane 1 keeps y <= 0.5 (distance 0.5w - y);
    // plane 2 would clip everything but is not enabled.
    const std::array<float, 24> planes{1, 0, 0, 0, 0, -1, 0, 0.5f, 0, 0, 0, -1};
    Pixels pixels;
    ASSERT_NO_FATAL_FAILURE(DrawFetchedTriangle(Gpu(), 0b011, planes, pixels));
    // Host reference: a pixel centre is drawn when both distances are
    // non-negative; the target is cleared to zero, the triangle's alpha is 255.
    for (std::uint32_t py = 0; py < 16; ++py) {
        for (std::uint32_t px = 0; px < 16; ++px) {
            const float x = (px + 0.5f) / 16 * 2 - 1;
            const float y = (py + 0.5f) / 16 * 2 - 1;
            const bool kept = x >= 0 && 0.5f - y >= 0;
            EXPECT_EQ(pixels.At(px, py) >> 24, kept ? 255u : 0u) << px << "," << py;
        }
    }
}

} // namespace
} // namespace ks::test

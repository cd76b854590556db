// A GCN vertex and pixel shader pair drawn on the device: the vertex shader
// calls its fetch subroutine (in guest memory) for a float position and an
// 8- or 10-bit normalised colour and exports both; the pixel shader
// interpolates the colour and exports it to an 8-bit normalised target
// (also as compressed half floats) or a 32-bit float target. With user clip
// planes enabled the vertex stage writes their distances and the host clips.

#include <bit>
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

/// One draw of the fetched triangle over the whole 16x16 target, with red,
/// green and blue corners.
struct TriangleDraw {
    /// User clip planes enabled, and the six plane equations.
    std::uint8_t ucp_mask = 0;
    std::array<float, 24> planes{};
    /// The colour attribute: its V#'s word 3, the host vertex format and
    /// the three corners' words.
    std::uint32_t colour_word3 = Word3(4, 5, 6, 7, 0, 10);
    vk::Format colour_format = vk::Format::eR8G8B8A8Unorm;
    std::array<std::uint32_t, 3> colours{0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u};
    /// The render target's record (export format 9, 8_8_8_8 normalised,
    /// identity selectors), the export ending the pixel shader (interpolated
    /// colour in v2-v5) and the host target format.
    std::uint64_t colour_buffer = 10 | 0 << 6 | 9 << 13 | std::uint64_t{0x07060504} << 32;
    std::string export_source = "exp mrt0 v2, v3, v4, v5 done vm\n";
    vk::Format target_format = vk::Format::eR8G8B8A8Unorm;
};

void DrawFetchedTriangle(GpuDevice& gpu, const TriangleDraw& draw, Pixels& pixels) {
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
                                             0, 0, 0, draw.colour_word3};
    memory.Map(kTableAddress, std::span<const std::uint32_t>{table});

    std::vector<std::uint32_t> user_data(16, 0);
    user_data[2] = static_cast<std::uint32_t>(kFetchAddress);
    user_data[4] = static_cast<std::uint32_t>(kTableAddress);

    Translated vs;
    vs.info = std::make_unique<Shader::Info>(HwStage::Vertex, SwStage::Vertex, 1, 0, user_data);
    vs.info->guest_memory = &memory;
    vs.runtime = Shader::Testing::VertexRuntime({.program = {.pgm_rsrc1 = 0x0F}});
    vs.runtime.vs.ucp_mask = draw.ucp_mask;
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
    std::memcpy(ps.runtime.fs.color_buffers[0].data(), &draw.colour_buffer,
                sizeof(draw.colour_buffer));
    std::string pixel_source;
    for (int c = 0; c < 4; ++c) {
        pixel_source += fmt::format("v_interp_p1_f32 v{0}, v0, attr0.{1}\n"
                                    "v_interp_p2_f32 v{0}, v1, attr0.{1}\n",
                                    2 + c, "xyzw"[c]);
    }
    ASSERT_NO_FATAL_FAILURE(
        Translate(ps, pixel_source + draw.export_source + "s_endpgm\n"));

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
        {{-1, -1, draw.colours[0]}, {3, -1, draw.colours[1]}, {-1, 3, draw.colours[2]}}};
    const std::array<VertexAttributeDesc, 2> attributes{{
        {.location = 0, .format = vk::Format::eR32G32Sfloat, .offset = 0},
        {.location = 1, .format = draw.colour_format, .offset = 8},
    }};
    pixels = DrawOffscreen(gpu, DrawJob{.vertex_spirv = vs.spirv,
                                        .fragment_spirv = ps.spirv,
                                        .target_format = draw.target_format,
                                        .vertices = std::as_bytes(std::span{vertices}),
                                        .vertex_stride = sizeof(Vertex),
                                        .attributes = attributes,
                                        .vertex_storage = std::as_bytes(std::span{draw.planes}),
                                        .vertex_storage_binding = planes_binding});
}

using GcnDraw = GpuTest;

/// The interpolated corner weights at pixel (px, py): at a pixel centre
/// (x, y) in clip space, green and blue weigh (x + 1) / 4 and (y + 1) / 4.
std::array<float, 3> Weights(std::uint32_t px, std::uint32_t py) {
    const float x = (px + 0.5f) / 16 * 2 - 1;
    const float y = (py + 0.5f) / 16 * 2 - 1;
    const float g = (x + 1) / 4, b = (y + 1) / 4;
    return {1 - g - b, g, b};
}

constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 4> kProbes{
    {{0, 0}, {5, 3}, {10, 2}, {3, 11}}};

TEST_F(GcnDraw, FetchedColoursAreInterpolatedAndExported) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    // Half-precision pairs (red, green) and (blue, alpha), exported compressed.
    const std::string compressed = "v_cvt_pkrtz_f16_f32 v6, v2, v3\n"
                                   "v_cvt_pkrtz_f16_f32 v7, v4, v5\n"
                                   "exp mrt0 v6, v6, v7, v7 done compr vm\n";
    const std::uint64_t selectors = std::uint64_t{0x07060504} << 32;
    struct Case {
        const char* name;
        TriangleDraw draw;
    };
    const Case cases[] = {
        {"8-bit colours to an 8-bit target", {}},
        // 2_10_10_10 normalised: 10-bit red, green, blue from bit 0, 2-bit alpha.
        {"10-bit colours",
         {.colour_word3 = Word3(4, 5, 6, 7, 0, 9),
          .colour_format = vk::Format::eA2B10G10R10UnormPack32,
          .colours = {0xC00003FFu, 0xC00FFC00u, 0xFFF00000u}}},
        {"compressed half floats to an 8-bit target",
         {.colour_buffer = 10 | 0 << 6 | 4 << 13 | selectors, .export_source = compressed}},
        // 32-bit float target (export format 1: red only).
        {"32-bit float target",
         {.colour_buffer = 4 | 7 << 6 | 1 << 13 | selectors,
          .target_format = vk::Format::eR32Sfloat}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pixels pixels;
        ASSERT_NO_FATAL_FAILURE(DrawFetchedTriangle(Gpu(), c.draw, pixels));
        for (const auto& [px, py] : kProbes) {
            const std::array<float, 3> w = Weights(px, py);
            const std::uint32_t pixel = pixels.At(px, py);
            if (c.draw.target_format == vk::Format::eR32Sfloat) {
                EXPECT_NEAR(std::bit_cast<float>(pixel), w[0], 1e-3) << px << "," << py;
                continue;
            }
            const auto channel = [&](int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
            EXPECT_NEAR(channel(0), w[0] * 255, 2) << px << "," << py;
            EXPECT_NEAR(channel(8), w[1] * 255, 2) << px << "," << py;
            EXPECT_NEAR(channel(16), w[2] * 255, 2) << px << "," << py;
            EXPECT_EQ(channel(24), 255) << px << "," << py;
        }
    }
}

TEST_F(GcnDraw, TwoUserClipPlanesClipTheTriangle) {
    if (!Shader::Gcn::Testing::AssemblerAvailable()) {
        GTEST_SKIP() << "llvm-mc not found";
    }
    // Plane 0 keeps x >= 0, plane 1 keeps y <= 0.5 (distance 0.5w - y);
    // plane 2 would clip everything but is not enabled.
    TriangleDraw draw{.ucp_mask = 0b011,
                      .planes = {1, 0, 0, 0, 0, -1, 0, 0.5f, 0, 0, 0, -1}};
    Pixels pixels;
    ASSERT_NO_FATAL_FAILURE(DrawFetchedTriangle(Gpu(), draw, pixels));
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

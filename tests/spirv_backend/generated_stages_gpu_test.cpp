// Emitted and generated stages drawn on the device: rect and quad lists
// through the generated tessellation pair, the discard shader demoting
// fragments whose clip distance is negative, parameters and vertex
// attributes crossing emitted stages. The vertex and fragment shaders are
// emitted from IR programs, so the back end's graphics interfaces are drawn
// with (the validation layer checks that the stages' interfaces match).

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_aux_shaders.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu_bench/gpu_test.h"
#include "gpu_bench/offscreen_draw.h"
#include "shader_ir/program_builder.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using Shader::HwStage;
using Shader::SwStage;
using Shader::Backend::SPIRV::AuxShaderType;
using Shader::IR::Attribute;
using Shader::IR::Opcode;
using Shader::IR::Value;

using GeneratedStages = GpuTest;

struct Vertex {
    float x, y;
};

constexpr std::uint32_t kRed = 0xFF0000FFu;
constexpr std::uint32_t kClear = 0u;

// A vertex shader placing vertex i at corners[i] (NDC); with `clip_param`
// it also writes x to parameter 0, component 0; with `colors` it writes
// parameter 0 as vertex i's colour (red 1 for vertex 0, green 1 for the
// others, alpha 1); with `clip_space` its exit converts the position for a
// draw with clipping off (the guest viewport from the push data, the host
// viewport the largest one).
std::vector<std::uint32_t> VertexShader(const std::vector<Vertex>& corners, bool clip_param,
                                        bool colors = false, bool clip_space = false) {
    Shader::IR::Testing::ProgramBuilder b{HwStage::Vertex, SwStage::Vertex};
    Shader::IR::Block* block = b.Place(b.NewBlock());
    b.Info().stores[static_cast<std::uint32_t>(Attribute::Position0)] = 0xF;
    if (clip_param || colors) {
        b.Info().stores[static_cast<std::uint32_t>(Attribute::Param0)] = 0xF;
    }
    const Value id = b.Add(block, Opcode::GetAttributeU32, {Value{Attribute::VertexId}, Value{0u}});
    const auto pick = [&](auto member) {
        Value result{corners.back().*member};
        for (std::size_t i = corners.size() - 1; i-- > 0;) {
            const Value is_i =
                b.Add(block, Opcode::IEqual32, {id, Value{static_cast<std::uint32_t>(i)}});
            result = b.Add(block, Opcode::SelectF32, {is_i, Value{corners[i].*member}, result});
        }
        return result;
    };
    const Value x = pick(&Vertex::x);
    const Value y = pick(&Vertex::y);
    const Value position[4] = {x, y, Value{0.0f}, Value{1.0f}};
    for (std::uint32_t c = 0; c < 4; ++c) {
        b.Add(block, Opcode::SetAttribute, {Value{Attribute::Position0}, position[c], Value{c}});
    }
    if (clip_param) {
        b.Add(block, Opcode::SetAttribute, {Value{Attribute::Param0}, x, Value{0u}});
    }
    if (colors) {
        const Value first = b.Add(block, Opcode::IEqual32, {id, Value{0u}});
        const Value red = b.Add(block, Opcode::SelectF32, {first, Value{1.0f}, Value{0.0f}});
        const Value green = b.Add(block, Opcode::SelectF32, {first, Value{0.0f}, Value{1.0f}});
        const Value color[4] = {red, green, Value{0.0f}, Value{1.0f}};
        for (std::uint32_t c = 0; c < 4; ++c) {
            b.Add(block, Opcode::SetAttribute, {Value{Attribute::Param0}, color[c], Value{c}});
        }
    }
    if (clip_space) {
        b.Add(block, Opcode::Epilogue, {});
    }
    b.Return();
    Shader::RuntimeInfo runtime{SwStage::Vertex, HwStage::Vertex};
    runtime.vs.convert_to_clip_space = clip_space;
    Shader::Backend::Bindings bindings{};
    return Shader::Backend::SPIRV::EmitSPIRV(Shader::Testing::LavapipeProfile(), runtime,
                                             b.Program(), bindings);
}

std::vector<std::uint32_t> RedFragmentShader() {
    Shader::IR::Testing::ProgramBuilder b{HwStage::Fragment, SwStage::Fragment};
    Shader::IR::Block* block = b.Place(b.NewBlock());
    b.Info().stores[static_cast<std::uint32_t>(Attribute::RenderTarget0)] = 0xF;
    const Value color[4] = {Value{1.0f}, Value{0.0f}, Value{0.0f}, Value{1.0f}};
    for (std::uint32_t c = 0; c < 4; ++c) {
        b.Add(block, Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, color[c], Value{c}});
    }
    b.Return();
    Shader::RuntimeInfo runtime{SwStage::Fragment, HwStage::Fragment};
    Shader::Backend::Bindings bindings{};
    return Shader::Backend::SPIRV::EmitSPIRV(Shader::Testing::LavapipeProfile(), runtime,
                                             b.Program(), bindings);
}

// A fragment shader writing its input 0 (parameter slot 0) as the colour,
// interpolated as `mode` says (1 smooth, 4 flat).
std::vector<std::uint32_t> VaryingFragmentShader(std::uint8_t mode) {
    Shader::IR::Testing::ProgramBuilder b{HwStage::Fragment, SwStage::Fragment};
    Shader::IR::Block* block = b.Place(b.NewBlock());
    b.Info().stores[static_cast<std::uint32_t>(Attribute::RenderTarget0)] = 0xF;
    b.Info().input_interpolation[0] = {mode, 0};
    for (std::uint32_t c = 0; c < 4; ++c) {
        const Value v =
            b.Add(block, Opcode::GetAttribute, {Value{Attribute::Param0}, Value{c}, Value{0u}});
        b.Add(block, Opcode::SetAttribute, {Value{Attribute::RenderTarget0}, v, Value{c}});
    }
    b.Return();
    Shader::RuntimeInfo runtime{SwStage::Fragment, HwStage::Fragment};
    runtime.fs.num_inputs = 1;
    runtime.fs.inputs[0] = mode == 4 ? 0x40 : 0x00;
    Shader::Backend::Bindings bindings{};
    return Shader::Backend::SPIRV::EmitSPIRV(Shader::Testing::LavapipeProfile(), runtime,
                                             b.Program(), bindings);
}

struct PixelCheck {
    std::uint32_t x, y;
    std::uint32_t expected;
};

TEST_F(GeneratedStages, RectAndQuadListsCoverTheirSquare) {
    // The square [-0.5, 0.5]^2 covers pixels 4-11 of 16. A triangle of the
    // three rect corners leaves the corner at (-0.5, 0.5), pixel (5, 10), empty.
    const std::vector<PixelCheck> square{
        {5, 5, kRed},  {10, 5, kRed},  {10, 10, kRed},   {5, 10, kRed},   {8, 8, kRed},
        {4, 11, kRed}, {2, 2, kClear}, {13, 13, kClear}, {2, 13, kClear}, {12, 8, kClear}};
    struct Case {
        const char* name;
        AuxShaderType control;
        std::vector<Vertex> corners;
    };
    const Case cases[] = {
        {"rect (0,0),(1,0),(1,1)",
         AuxShaderType::RectListTCS,
         {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}}},
        {"quad",
         AuxShaderType::QuadListTCS,
         {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}}},
    };
    const Shader::HwFragmentRuntimeInfo no_inputs{};
    const auto fragment = RedFragmentShader();
    const auto evaluation =
        Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, no_inputs);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto vertex = VertexShader(c.corners, false);
        const auto control = Shader::Backend::SPIRV::EmitAuxilaryTessShader(c.control, no_inputs);
        const auto count = static_cast<std::uint32_t>(c.corners.size());
        const Pixels pixels = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = vertex,
                                                           .fragment_spirv = fragment,
                                                           .vertex_count = count,
                                                           .tess_control_spirv = control,
                                                           .tess_eval_spirv = evaluation,
                                                           .patch_control_points = count});
        for (const PixelCheck& check : square) {
            EXPECT_EQ(pixels.At(check.x, check.y), check.expected)
                << "pixel " << check.x << "," << check.y;
        }
    }
    // Without the control pair the three rect corners leave the fourth empty.
    const auto vertex = VertexShader(cases[0].corners, false);
    const Pixels triangle = DrawOffscreen(
        Gpu(), DrawJob{.vertex_spirv = vertex, .fragment_spirv = fragment, .vertex_count = 3});
    EXPECT_EQ(triangle.At(5, 10), kClear);
    EXPECT_EQ(triangle.At(10, 5), kRed);
}

// With clipping off the guest viewport is applied by the vertex stage: the
// host draws into its largest viewport (16384 square on this device) and the
// shader maps the guest's position through the guest viewport's scale and
// offset to those pixels. The triangle (-1,-1), (3,-1), (-1,3) covers the
// guest viewport's lower half-plane x + y <= 2 right of x = -1, below y = -1.
TEST_F(GeneratedStages, ClippingOffPlacesPositionsThroughTheGuestViewport) {
    struct Case {
        const char* name;
        float xscale, xoffset, yscale, yoffset;
    };
    const Case cases[] = {
        {"viewport from (2,4), 8 wide and high", 4.0f, 6.0f, 4.0f, 8.0f},
        {"viewport from (8,2), 4 wide and 6 high", 2.0f, 10.0f, 3.0f, 5.0f},
    };
    const auto vertex = VertexShader({{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}}, false,
                                     false, true);
    const auto fragment = RedFragmentShader();
    constexpr float kLargest = 16384.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Shader::PushData push{};
        push.xoffset = c.xoffset;
        push.yoffset = c.yoffset;
        push.xscale = c.xscale;
        push.yscale = c.yscale;
        const Pixels pixels =
            DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = vertex,
                                         .fragment_spirv = fragment,
                                         .vertex_count = 3,
                                         .push_constants = std::as_bytes(std::span{&push, 1}),
                                         .viewport_width = kLargest,
                                         .viewport_height = kLargest});
        std::uint32_t drawn = 0;
        for (std::uint32_t py = 0; py < 16; ++py) {
            for (std::uint32_t px = 0; px < 16; ++px) {
                // The pixel centre in the guest's normalised coordinates.
                const float u = (px + 0.5f - c.xoffset) / c.xscale;
                const float v = (py + 0.5f - c.yoffset) / c.yscale;
                const float edge = std::min({u + 1.0f, v + 1.0f, 2.0f - u - v});
                if (std::abs(edge) < 0.05f) {
                    continue; // on an edge: either way
                }
                const std::uint32_t expected = edge > 0.0f ? kRed : kClear;
                drawn += expected == kRed ? 1 : 0;
                EXPECT_EQ(pixels.At(px, py), expected) << "pixel " << px << "," << py;
            }
        }
        EXPECT_GT(drawn, 10u);
    }
}

// Parameters written by an emitted vertex shader reach an emitted fragment
// shader: flat takes the provoking (first) vertex, smooth mixes; through
// the generated tessellation pair the parameter is passed along too.
TEST_F(GeneratedStages, ParametersReachTheFragmentShader) {
    const std::vector<Vertex> triangle{{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}};
    const auto vertex = VertexShader(triangle, false, true);
    const Pixels flat = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = vertex,
                                                     .fragment_spirv = VaryingFragmentShader(4),
                                                     .vertex_count = 3});
    EXPECT_EQ(flat.At(8, 8), kRed);
    EXPECT_EQ(flat.At(15, 0), kRed);
    const Pixels smooth = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = vertex,
                                                       .fragment_spirv = VaryingFragmentShader(1),
                                                       .vertex_count = 3});
    // Near vertex 0 (top left) mostly red, far from it mostly green.
    EXPECT_GT(smooth.At(0, 0) & 0xFF, 0xE0u);
    EXPECT_GT((smooth.At(15, 15) >> 8) & 0xFF, 0xE0u);

    Shader::HwFragmentRuntimeInfo one_input{};
    one_input.num_inputs = 1;
    const std::vector<Vertex> rect{{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}};
    const auto control =
        Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::RectListTCS, one_input);
    const auto evaluation =
        Shader::Backend::SPIRV::EmitAuxilaryTessShader(AuxShaderType::PassthroughTES, one_input);
    const Pixels tessellated =
        DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = VertexShader(rect, false, true),
                                     .fragment_spirv = VaryingFragmentShader(1),
                                     .vertex_count = 3,
                                     .tess_control_spirv = control,
                                     .tess_eval_spirv = evaluation,
                                     .patch_control_points = 3});
    // Alpha 1 wherever the patch covers, red plus green from the corners.
    for (const auto& [x, y] : {std::pair{5u, 5u}, {10u, 10u}, {5u, 10u}}) {
        const std::uint32_t pixel = tessellated.At(x, y);
        EXPECT_EQ(pixel >> 24, 0xFFu) << x << "," << y;
        EXPECT_GE((pixel & 0xFF) + ((pixel >> 8) & 0xFF), 0xF0u) << std::hex << pixel;
    }
    EXPECT_EQ(tessellated.At(2, 2), kClear);
}

// Vertex attributes declared from the fetch data: a float position and a
// u32 colour code from one vertex buffer; the validation layer checks that
// the declared input types match the buffer's formats.
TEST_F(GeneratedStages, VertexAttributesComeFromTheVertexBuffer) {
    Shader::Gcn::FetchShaderData fetch;
    fetch.size = 16;
    fetch.attributes.push_back({0, 2, 104, 0, 0, 0, 11, 7}); // 32_32 float
    fetch.attributes.push_back({2, 1, 104, 0, 0, 8, 4, 4});  // 32 uint
    Shader::IR::Testing::ProgramBuilder b{HwStage::Vertex, SwStage::Vertex};
    Shader::IR::Block* block = b.Place(b.NewBlock());
    b.Info().stores[static_cast<std::uint32_t>(Attribute::Position0)] = 0xF;
    b.Info().stores[static_cast<std::uint32_t>(Attribute::Param0)] = 0xF;
    const auto read = [&](Attribute a, std::uint32_t c) {
        return b.Add(block, Opcode::GetAttribute, {Value{a}, Value{c}, Value{0u}});
    };
    const Value position[4] = {read(Attribute::Param0, 0), read(Attribute::Param0, 1), Value{0.0f},
                               Value{1.0f}};
    const Value code = b.Add(block, Opcode::BitCastU32F32, {read(Attribute::Param1, 0)});
    const Value is_red = b.Add(block, Opcode::IEqual32, {code, Value{7u}});
    const Value color[4] = {b.Add(block, Opcode::SelectF32, {is_red, Value{1.0f}, Value{0.0f}}),
                            b.Add(block, Opcode::SelectF32, {is_red, Value{0.0f}, Value{1.0f}}),
                            Value{0.0f}, Value{1.0f}};
    for (std::uint32_t c = 0; c < 4; ++c) {
        b.Add(block, Opcode::SetAttribute, {Value{Attribute::Position0}, position[c], Value{c}});
        b.Add(block, Opcode::SetAttribute, {Value{Attribute::Param0}, color[c], Value{c}});
    }
    b.Return();
    Shader::RuntimeInfo runtime{SwStage::Vertex, HwStage::Vertex};
    Shader::Backend::Bindings bindings{};
    const auto vertex = Shader::Backend::SPIRV::EmitSPIRV(
        Shader::Testing::LavapipeProfile(), runtime, b.Program(), bindings, &fetch, nullptr);

    struct Data {
        float x, y;
        std::uint32_t code;
    };
    // Two triangles: the left one (code 7) red, the right one green.
    const std::array<Data, 6> data{
        {{-1, -1, 7}, {0, -1, 7}, {-1, 1, 7}, {0, -1, 3}, {1, -1, 3}, {1, 1, 3}}};
    const std::array<VertexAttributeDesc, 2> attributes{{
        {.location = 0, .format = vk::Format::eR32G32Sfloat, .offset = 0},
        {.location = 1, .format = vk::Format::eR32Uint, .offset = 8},
    }};
    const Pixels pixels = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = vertex,
                                                       .fragment_spirv = VaryingFragmentShader(4),
                                                       .vertex_count = 6,
                                                       .vertices = std::as_bytes(std::span{data}),
                                                       .vertex_stride = sizeof(Data),
                                                       .attributes = attributes});
    EXPECT_EQ(pixels.At(1, 1), kRed);
    EXPECT_EQ(pixels.At(14, 8), 0xFF00FF00u);
    EXPECT_EQ(pixels.At(9, 14), kClear);
}

TEST_F(GeneratedStages, DiscardShaderDemotesNegativeDistances) {
    // One triangle over the whole target; the clip distance is x, so the
    // left half is demoted and keeps the clear colour.
    const auto vertex = VertexShader({{-1.0f, -1.0f}, {3.0f, -1.0f}, {-1.0f, 3.0f}}, true);
    std::array<std::array<Shader::Output, 4>, 3> outputs{};
    outputs[0][0] = Shader::Output::ClipDist0;
    const auto discard = Shader::Backend::SPIRV::EmitDiscardFragmentShader(outputs);
    const std::array<float, 4> blue{0.0f, 0.0f, 1.0f, 1.0f};
    const Pixels pixels = DrawOffscreen(Gpu(), DrawJob{.vertex_spirv = vertex,
                                                       .fragment_spirv = discard,
                                                       .clear_color = blue,
                                                       .write_zero = true});
    constexpr std::uint32_t kBlue = 0xFFFF0000u;
    for (std::uint32_t y : {1u, 8u, 14u}) {
        EXPECT_EQ(pixels.At(2, y), kBlue) << "row " << y;
        EXPECT_EQ(pixels.At(6, y), kBlue) << "row " << y;
        EXPECT_EQ(pixels.At(9, y), 0u) << "row " << y;
        EXPECT_EQ(pixels.At(14, y), 0u) << "row " << y;
    }
}

} // namespace
} // namespace ks::test

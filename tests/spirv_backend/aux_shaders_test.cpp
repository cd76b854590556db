// The generated tessellation pair and clip-distance discard shader are valid
// modules, pass exactly the attributes the fragment shader reads and refuse
// what they cannot express.

#include <string>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/backend/spirv/emit_aux_shaders.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu_bench/spirv_check.h"

namespace ks::test {
namespace {

using Shader::HwFragmentRuntimeInfo;
using Shader::Output;
using Shader::Backend::SPIRV::AuxShaderType;
using Shader::Backend::SPIRV::EmitAuxilaryTessShader;
using Shader::Backend::SPIRV::EmitDiscardFragmentShader;
using Shader::Backend::SPIRV::EmitError;

// The search resumes one character after each hit, so overlapping matches count too. The needle is
// plain text: it also matches inside longer words and numbers, so a caller must choose one that
// the disassembly cannot contain by accident.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

// Inputs: parameter 3, a default-valued input (skipped), parameter 7 flat.
HwFragmentRuntimeInfo ThreeInputs() {
    // The low five bits of an entry hold the parameter, and bits 5 and 6 are flags. The second
    // entry is 5 | 32 = 37, parameter 5 with the default flag, and the third is 7 | 64 = 71,
    // parameter 7 with the flat flag.
    HwFragmentRuntimeInfo fs{};
    fs.num_inputs = 3;
    fs.inputs[0] = 3;
    fs.inputs[1] = 5 | (1u << 5);
    fs.inputs[2] = 7 | (1u << 6);
    return fs;
}

TEST(AuxShaders, TessellationPairIsValidAndPassesTheReadAttributes) {
    const struct {
        AuxShaderType type;
        const char* mode;
    } cases[] = {
        {AuxShaderType::RectListTCS, "OutputVertices 4"},
        {AuxShaderType::QuadListTCS, "OutputVertices 4"},
        {AuxShaderType::PassthroughTES, "OpExecutionMode %1 Quads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        // All three shader types get the same inputs, so the location checks below hold for
        // control and evaluation shaders alike.
        const auto words = EmitAuxilaryTessShader(c.type, ThreeInputs());
        EXPECT_EQ(ValidateSpirv(words), "");
        const std::string text = DisassembleSpirv(words);
        EXPECT_NE(text.find("Location 3"), std::string::npos) << text;
        EXPECT_NE(text.find("Location 7"), std::string::npos);
        // Parameter 5 belongs to the default-valued entry. A location for it would mean that the
        // flag in bit 5 was ignored.
        EXPECT_EQ(text.find("Location 5"), std::string::npos);
        // One input and one output variable per passed attribute.
        EXPECT_EQ(Count(text, "Location"), 4u);
    }
}

// The input count comes from the registers; the table has 32 entries.
TEST(AuxShaders, InputCountAboveTheTableReadsThirtyTwoEntries) {
    HwFragmentRuntimeInfo fs{};
    // A loop that trusted this count would run past the end of the array. The values 0 to 31 leave
    // both flag bits clear, so each entry is passed on: 32 inputs and 32 outputs make the 64
    // locations expected below.
    fs.num_inputs = 200;
    for (std::uint16_t i = 0; i < fs.inputs.size(); ++i) {
        fs.inputs[i] = i;
    }
    const auto words = EmitAuxilaryTessShader(AuxShaderType::QuadListTCS, fs);
    EXPECT_EQ(ValidateSpirv(words), "");
    EXPECT_EQ(Count(DisassembleSpirv(words), "Location"), 64u);
}

// Only clip distances count as planes. The second case names five outputs, but CullDist0 is not a
// clip plane, which leaves two at location 0 and two at location 2. The empty middle row shows
// that a gap between locations is accepted.
TEST(AuxShaders, DiscardShaderDemotesOncePerPlane) {
    using Row = std::array<Output, 4>;
    const Row none{Output::None, Output::None, Output::None, Output::None};
    const struct {
        const char* name;
        std::array<Row, 3> outputs;
        std::size_t planes;
        std::size_t locations;
    } cases[] = {
        {"one plane", {Row{Output::ClipDist0, Output::None, Output::PointSize, Output::None}, none, none}, 1, 1},
        {"planes at two locations",
         {Row{Output::ClipDist0, Output::ClipDist1, Output::CullDist0, Output::None}, none,
          Row{Output::None, Output::None, Output::ClipDist7, Output::ClipDist6}},
         4, 2},
        {"no plane", {none, none, none}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto words = EmitDiscardFragmentShader(c.outputs);
        EXPECT_EQ(ValidateSpirv(words), "");
        const std::string text = DisassembleSpirv(words);
        // The trailing newline keeps a longer opcode name with the same beginning from being
        // counted.
        EXPECT_EQ(Count(text, "OpDemoteToHelperInvocation\n"), c.planes) << text;
        EXPECT_EQ(Count(text, "OpFOrdLessThan"), c.planes);
        EXPECT_EQ(Count(text, "OpDecorate %ccdist"), c.locations);
    }
}

TEST(AuxShaders, DiscardShaderRefusesThreeLocations) {
    using Row = std::array<Output, 4>;
    const Row clip{Output::ClipDist0, Output::None, Output::None, Output::None};
    try {
        // The limit is on locations, not planes: four planes at two locations pass above, while
        // three planes at three locations throw here. FAIL is reached only if nothing is thrown.
        EmitDiscardFragmentShader({clip, clip, clip});
        FAIL() << "emitted";
    } catch (const EmitError& error) {
        EXPECT_EQ(std::string{error.what()}, "more than 2 clip planes locations");
    }
}

} // namespace
} // namespace ks::test

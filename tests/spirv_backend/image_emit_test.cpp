// Image and sampler resources and the image emitters: modules pass the
// validator; coordinates, offsets and bindings come out as the records say.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_spirv.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu_bench/spirv_check.h"
#include "shader_ir/program_builder.h"
#include "shader_records/runtime_records.h"

namespace ks::test {
namespace {

using AmdGpu::ImageType;
using Shader::HwStage;
using Shader::SwStage;
using Shader::Backend::SPIRV::EmitError;
using Shader::IR::Attribute;
using Shader::IR::Opcode;
using Shader::IR::Value;

// A T# of the type, data format and number format, 4x4 with levels 0-2.
AmdGpu::Image Descriptor(ImageType type, std::uint32_t data_format, std::uint32_t number_format) {
    // The final 2 is the index of the last level, so an image has three levels, and one bound
    // level by level takes three bindings.
    return Shader::IR::Testing::ProgramBuilder::ImageDescriptor(type, data_format, number_format, 4,
                                                                4, 2);
}
constexpr std::uint32_t kRgba8 = 10, kR32 = 4;
// Data and number format together fix the texel type: kR32 with kUint is declared as R32ui and
// with kSint as R32i, while kUnorm and kFloat texels are not integers and so cannot take integer
// atomics.
constexpr std::uint32_t kUnorm = 0, kUint = 4, kSint = 5, kFloat = 7;

// Holds a fragment program of a single block together with the other arguments of EmitSPIRV. A
// test adds its images and samplers, appends operations with Op and Out, then calls Emit once at
// the end.
struct ImageProgram {
    ImageProgram()
        : builder{HwStage::Fragment, SwStage::Fragment}, runtime{SwStage::Fragment,
                                                                 HwStage::Fragment} {
        // The block has to exist before the first Op, which appends to it. The mask 0xF declares
        // all four components of the render target as written, even though Out sets only component
        // 0.
        block = builder.Place(builder.NewBlock());
        builder.Info().stores[static_cast<std::uint32_t>(Attribute::RenderTarget0)] = 0xF;
    }
    // Appends in call order. An Op nested in the argument list runs before the outer one, so an
    // operand is always in the block ahead of the instruction that uses it.
    Value Op(Opcode op, std::initializer_list<Value> args) {
        return builder.Add(block, op, args);
    }
    Value F4(float x, float y, float z, float w) {
        return Op(Opcode::CompositeConstructF32x4, {Value{x}, Value{y}, Value{z}, Value{w}});
    }
    // Gives a result a use by writing its first component to the target's component 0. Repeated
    // calls overwrite one another, which does no harm here because the modules are validated and
    // searched as text, not drawn.
    void Out(const Value& color) {
        Op(Opcode::SetAttribute,
           {Value{Attribute::RenderTarget0}, Op(Opcode::CompositeExtractF32x4, {color, Value{0u}}),
            Value{0u}});
    }
    // Ends the block before emitting, so nothing may be appended afterwards. The call advances
    // `bindings` past the resources it declares, and a program that cannot be emitted leaves
    // through an EmitError.
    std::vector<std::uint32_t> Emit() {
        builder.Return();
        return Shader::Backend::SPIRV::EmitSPIRV(profile, runtime, builder.Program(), bindings);
    }

    Shader::IR::Testing::ProgramBuilder builder;
    Shader::RuntimeInfo runtime;
    Shader::Profile profile = Shader::Testing::LavapipeProfile();
    Shader::Backend::Bindings bindings{};
    Shader::IR::Block* block = nullptr;
};

bool Has(const std::string& text, const std::string& needle) {
    return text.find(needle) != std::string::npos;
}

TEST(ImageEmit, ResourcesAndOperationsGiveValidModules) {
    ImageProgram p;
    // Starting above zero shows that numbering continues from the counter: image 0 must land on
    // binding 5, not 0.
    p.bindings.unified = 5; // a previous stage's resources
    auto& b = p.builder;
    // Operations name images by their position in this list, so reordering these calls changes
    // what the handles below refer to.
    b.AddImage(Descriptor(ImageType::Color2D, kRgba8, kUnorm)); // 0: sampled 2D
    b.AddImage(Descriptor(ImageType::Cube, kRgba8, kUnorm));    // 1: cube
    b.AddImage(Descriptor(ImageType::Color1DArray, kRgba8, kUnorm), {.is_array = true}); // 2
    b.AddImage(Descriptor(ImageType::Color2D, kR32, kUint),
               {.is_storage = true, .has_storage_format = true}); // 3: atomic storage
    // Dynamic gives each level its own descriptor, so the level can be chosen when an operation
    // addresses the image. Images 0-3 take bindings 5-8, and this one takes 9, 10 and 11.
    b.AddImage(
        Descriptor(ImageType::Color2DArray, kRgba8, kUnorm),
        {.is_storage = true, .mip_kind = Shader::StorageMipKind::Dynamic}); // 4: 2D, levels 0-2
    b.AddSampler();
    b.AddSampler();

    // Sample with the constant offset (1, -1) through sampler 1.
    const Value coords2 = p.Op(Opcode::CompositeConstructF32x2, {Value{0.5f}, Value{0.5f}});
    // 0xFFFFFFFF is -1 in two's complement. Both components are constants, which is what lets the
    // offset come out as ConstOffset.
    const Value offset = p.Op(Opcode::CompositeConstructU32x2, {Value{1u}, Value{0xFFFFFFFFu}});
    // The handle packs the image index into the low 16 bits and the sampler index above them: 0 |
    // (1 << 16) is image 0 with sampler 1. An empty Value stands for an operand that is not given.
    p.Out(p.Op(Opcode::ImageSampleImplicitLod, {Value{0u | (1u << 16)}, coords2, Value{}, offset}));
    // Gather component 2 with a runtime offset.
    const Value runtime_offset = p.Op(
        Opcode::CompositeConstructU32x2,
        {p.Op(Opcode::GetAttributeU32, {Value{Attribute::SampleIndex}, Value{0u}}), Value{0u}});
    // The attribute read has to be recorded in the info by hand. Doing so after the instruction is
    // added is early enough, since the info is only used once Emit runs.
    b.Info().loads[static_cast<std::uint32_t>(Attribute::SampleIndex)] = 1;
    // The offset depends on the sample index, so it cannot be a ConstOffset. SPIR-V allows a
    // non-constant Offset only with the ImageGatherExtended capability, hence both in the expected
    // list.
    const Value gather = p.Op(Opcode::ImageGather, {Value{0u}, coords2, runtime_offset});
    Shader::IR::TextureInstInfo flags{};
    flags.gather_comp = 2;
    // The component to gather travels in the instruction's flags, not among its operands, so it is
    // set on the instruction already added.
    gather.Inst()->SetFlags(flags);
    p.Out(gather);
    // Cube at face 5 of cube 1, and a 1D array.
    p.Out(p.Op(Opcode::ImageSampleExplicitLod,
               {Value{1u},
                p.Op(Opcode::CompositeConstructF32x3, {Value{1.25f}, Value{1.75f}, Value{13.0f}}),
                Value{0.0f}, Value{}}));
    // The second coordinate is the array layer, here 3, and is not normalised as the first one is.
    p.Out(p.Op(Opcode::ImageSampleExplicitLod,
               {Value{2u}, p.Op(Opcode::CompositeConstructF32x2, {Value{0.5f}, Value{3.0f}}),
                Value{0.0f}, Value{}}));
    // Size of the 1D array without mips, fetch of level 1.
    const Value size = p.Op(Opcode::ImageQueryDimensions, {Value{2u}, Value{0u}, Value{false}});
    // The x coordinate comes from the size query, which gives the query a user and makes the fetch
    // coordinates non-constant.
    p.Out(p.Op(Opcode::ImageRead,
               {Value{0u},
                p.Op(Opcode::CompositeConstructU32x2,
                     {p.Op(Opcode::CompositeExtractU32x4, {size, Value{1u}}), Value{0u}}),
                Value{1u}, Value{}}));
    // Atomics and a write to the per-level image at level 2.
    const Value texel = p.Op(Opcode::CompositeConstructU32x2, {Value{1u}, Value{2u}});
    const Value added = p.Op(Opcode::ImageAtomicIAdd32, {Value{3u}, texel, Value{7u}});
    // Image 3 holds integers, so a float minimum must work on the bits. For a negative operand
    // that is an unsigned maximum: -2.0 is 0xC0000000, above -1.0 at 0xBF800000. For a positive
    // operand it is a signed minimum. This is why both OpAtomicUMax and OpAtomicSMin are expected.
    const Value minimum = p.Op(Opcode::ImageAtomicFMin32, {Value{3u}, texel, Value{-2.0f}});
    // Level 2 is the last one the descriptor has, so this addresses the third of the image's
    // descriptors.
    p.Op(Opcode::ImageWrite, {Value{4u}, texel, Value{2u}, Value{}, p.F4(1, 0, 0, 1)});
    // The per-level image read at level 1 and measured at level 0.
    p.Out(p.Op(Opcode::ImageRead, {Value{4u}, texel, Value{1u}, Value{}}));
    const Value levels = p.Op(Opcode::ImageQueryDimensions, {Value{4u}, Value{0u}, Value{true}});
    // Goes to component 1, which Out does not touch. The attribute takes floats, so the integer
    // size is bit-cast first.
    p.Op(Opcode::SetAttribute,
         {Value{Attribute::RenderTarget0},
          p.Op(Opcode::BitCastF32U32, {p.Op(Opcode::CompositeExtractU32x4, {levels, Value{0u}})}),
          Value{1u}});
    // The integer atomic returns a u32 and needs the cast, while the float minimum already returns
    // a float.
    p.Out(p.Op(Opcode::CompositeConstructF32x4,
               {p.Op(Opcode::BitCastF32U32, {added}), minimum, Value{0.0f}, Value{0.0f}}));

    const auto words = p.Emit();
    ExpectValidModuleWith(
        words, {
                   "OpDecorate %fs_img0 Binding 5", "OpDecorate %fs_img4 Binding 9",
                   // Three levels: the samplers follow at 12 and 13.
                   "OpDecorate %fs_samp0 Binding 12", "OpDecorate %fs_samp1 Binding 13",
                   "ConstOffset %", // the constant offset
                   "OpImageGather %f32vec4_id", "Offset %", "OpImageTexelPointer",
                   "OpAtomicIAdd", "OpAtomicUMax", "OpAtomicSMin",
                   "OpImageQuerySizeLod %u32vec3_id", "OpTypeImage %u32_id 2D 0 0 0 2 R32ui",
                   "OpCapability ImageGatherExtended",
                   "OpAccessChain %_ptr_UniformConstant_", // a level's own descriptor
               });
    // 5 to start, plus four images with one binding each, three levels of image 4 and two
    // samplers: 5 + 4 + 3 + 2 = 14, the first binding free for a next stage.
    EXPECT_EQ(p.bindings.unified, 14u);
}

// Each case builds a fresh program with one thing the emitter must refuse, and expects an
// EmitError rather than an invalid module.
TEST(ImageEmit, BadImagesFailTheCompile) {
    struct Case {
        const char* name;
        std::function<void(ImageProgram&)> spoil;
        // Compared for equality, so this is the whole text, including the numbers formatted into
        // it.
        const char* message;
    };
    const Case cases[] = {
        {"multisampled array addressed by layer",
         [](ImageProgram& p) {
             // No operation is added: declaring the resource is enough to fail.
             p.builder.AddImage(Descriptor(ImageType::Color2DMsaaArray, kRgba8, kUnorm),
                                {.is_array = true});
         },
         "Invalid texture type Color2DMsaaArray"},
        {"atomic image without a storage format",
         [](ImageProgram& p) {
             // Data format 3 is passed raw, and the message repeats it next to kUint's 4.
             p.builder.AddImage(Descriptor(ImageType::Color2D, 3, kUint),
                                {.is_storage = true, .has_storage_format = true});
         },
         "Unknown storage format data_format=3, num_format=4"},
        {"sampler past the list",
         [](ImageProgram& p) {
             p.builder.AddImage(Descriptor(ImageType::Color2D, kRgba8, kUnorm));
             // The handle 1 << 16 asks for sampler 1 of image 0, but no sampler was added, so the
             // list is empty.
             p.Out(p.Op(Opcode::ImageSampleExplicitLod,
                        {Value{1u << 16},
                         p.Op(Opcode::CompositeConstructF32x2, {Value{0.0f}, Value{0.0f}}),
                         Value{0.0f}, Value{}}));
         },
         "Sampler 1 past the shader's 0 samplers"},
        // Atomics need an integer texel: a float or normalized image would
        // give a texel pointer of the wrong type (an invalid module).
        {"integer atomic on a float image",
         [](ImageProgram& p) {
             p.builder.AddImage(Descriptor(ImageType::Color2D, kR32, kFloat),
                                {.is_storage = true, .has_storage_format = true});
             p.Op(Opcode::ImageAtomicIAdd32,
                  {Value{0u}, p.Op(Opcode::CompositeConstructU32x2, {Value{0u}, Value{0u}}),
                   Value{1u}});
         },
         "Image atomic on a non-integer image format"},
        {"compare-exchange on a normalized image",
         [](ImageProgram& p) {
             p.builder.AddImage(Descriptor(ImageType::Color2D, kRgba8, kUnorm),
                                {.is_storage = true, .has_storage_format = true});
             p.Op(Opcode::ImageAtomicCmpSwap32,
                  {Value{0u}, p.Op(Opcode::CompositeConstructU32x2, {Value{0u}, Value{0u}}),
                   Value{1u}, Value{2u}});
         },
         "Image atomic on a non-integer image format"},
        {"storage read at a level on a device without level access",
         [](ImageProgram& p) {
             // Without the Dynamic mip kind there is no descriptor per level to pick from, so
             // reading level 1 needs an explicit level, which this profile does not offer.
             p.builder.AddImage(Descriptor(ImageType::Color2D, kRgba8, kUnorm),
                                {.is_storage = true});
             p.Out(p.Op(Opcode::ImageRead,
                        {Value{0u}, p.Op(Opcode::CompositeConstructU32x2, {Value{0u}, Value{0u}}),
                         Value{1u}, Value{}}));
         },
         "Unsupported ImageRead with Lod"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageProgram p;
        try {
            c.spoil(p);
            p.Emit();
            // Reached only when nothing was thrown. An exception of another type is not caught
            // below and makes GoogleTest fail the test.
            ADD_FAILURE() << "emitted";
        } catch (const EmitError& error) {
            EXPECT_EQ(std::string{error.what()}, c.message);
        }
    }
}

TEST(ImageEmit, SignedImageAtomicsRunInTheImagesComponentType) {
    ImageProgram p;
    p.builder.AddImage(Descriptor(ImageType::Color2D, kR32, kSint),
                       {.is_storage = true, .has_storage_format = true});
    const Value texel = p.Op(Opcode::CompositeConstructU32x2, {Value{1u}, Value{2u}});
    // The operands are u32 but the texel is i32. SPIR-V requires an atomic's result and value to
    // match the type the texel pointer points to, so they must be converted on the way in and back
    // out.
    const Value minimum = p.Op(Opcode::ImageAtomicSMin32, {Value{0u}, texel, Value{7u}});
    const Value swapped =
        p.Op(Opcode::ImageAtomicCmpSwap32, {Value{0u}, texel, Value{3u}, Value{4u}});
    p.Out(p.Op(Opcode::CompositeConstructF32x4,
               {p.Op(Opcode::BitCastF32U32, {minimum}), p.Op(Opcode::BitCastF32U32, {swapped}),
                Value{0.0f}, Value{0.0f}}));
    const auto words = p.Emit();
    const std::string text = DisassembleSpirv(words);
    EXPECT_EQ(ValidateSpirv(words), "") << text;
    EXPECT_TRUE(Has(text, "OpTypeImage %i32_id 2D 0 0 0 2 R32i") || Has(text, "R32i")) << text;
    // The result type is the point of this check: a signed minimum typed as u32 would not match
    // the R32i texel.
    EXPECT_TRUE(Has(text, "OpAtomicSMin %i32_id")) << text;
}

} // namespace
} // namespace ks::test

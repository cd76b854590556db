// Image sampling, gathers, fetches, storage reads and writes, size and level
// queries, image atomics and the cube-face operations. One-dimensional images
// are two-dimensional in the module and cube maps are 2D arrays, so
// coordinates are adapted to the declared dimensionality first.

#include <array>
#include <span>

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/backend/spirv/emit_instructions.h"
#include "gpu/shader_recompiler/backend/spirv/emit_memory_access.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/instruction.h"
#include "gpu/shader_recompiler/ir/instruction_info.h"
#include "gpu/shader_recompiler/ir/value.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shim/log.h"

namespace Shader::Backend::SPIRV {
namespace {

using AmdGpu::ImageType;

/// The image operands of one instruction, with the offset and derivative
/// forms of this back end.
class OperandList {
public:
    // SPIR-V expects image operands in the order of their mask bits, lowest first. The emitters
    // below add bias, lod or gradients before the offset, which keeps that order.
    void Add(spv::ImageOperandsMask bit, Id operand) {
        list.Add(bit, operand);
    }

    // Constant offsets, including vectors built wholly from immediates, become ConstOffset. A
    // runtime value becomes Offset where the caller allows it, which the two gathers do; elsewhere
    // it is dropped with a warning and the sample goes on unshifted.
    void AddOffset(EmitContext& ctx, ImageType view, const IR::Value& offset,
                   bool runtime_allowed) {
        if (offset.IsEmpty()) {
            return;
        }
        // A scalar offset moves along x: it is widened with zeros to the
        // offset size of the view (2 for one- and two-dimensional views,
        // which are 2D in the module, 3 for 3D).
        const u32 size = view == ImageType::Color3D ? 3 : 2;
        // Immediates are held as u32 but offsets are signed: 0xFFFFFFFF becomes -1.
        const auto signed_constant = [&](u32 bits) {
            return ctx.Constant(ctx.S32[1], static_cast<s32>(bits));
        };
        // Components not given stay zero and those past the view's size are ignored: the single
        // part 3 on a 2D view gives (3, 0).
        const auto constant_offset = [&](std::span<const u32> parts) {
            std::array<Id, 3> ids{signed_constant(0), signed_constant(0), signed_constant(0)};
            for (std::size_t i = 0; i < parts.size() && i < size; ++i) {
                ids[i] = signed_constant(parts[i]);
            }
            Add(spv::ImageOperandsMask::ConstOffset,
                ctx.ConstantComposite(ctx.S32[size], std::span<const Id>{ids.data(), size}));
        };
        if (offset.IsImmediate()) {
            const u32 x = offset.U32();
            constant_offset(std::span<const u32>{&x, 1});
            return;
        }
        const IR::Inst* inst = offset.Inst();
        const IR::Opcode op = inst->GetOpcode();
        // A vector offset arrives as an instruction even when all its parts are known. Looking
        // through the construct makes it a constant, the one form the sampling emitters can use.
        if ((op == IR::Opcode::CompositeConstructU32x2 ||
             op == IR::Opcode::CompositeConstructU32x3) &&
            AllImmediate(inst)) {
            std::array<u32, 3> parts{};
            for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
                parts[i] = inst->Arg(i).U32();
            }
            constant_offset(std::span<const u32>{parts.data(), inst->NumArgs()});
            return;
        }
        if (!runtime_allowed) {
            LOG_WARNING(Render_Vulkan,
                        "Runtime offset provided to unsupported image sample instruction");
            return;
        }
        // A scalar runtime offset is widened here as a constant one is above. A vector is passed
        // on unchanged, so it must already have the size of the view.
        Id value = ctx.Def(offset);
        if (inst->Type() == IR::Type::U32) {
            value = size == 3 ? ctx.OpCompositeConstruct(ctx.U32[3], value, ctx.u32_zero_value,
                                                         ctx.u32_zero_value)
                              : ctx.OpCompositeConstruct(ctx.U32[2], value, ctx.u32_zero_value);
        }
        Add(spv::ImageOperandsMask::Offset, value);
    }

    void AddDerivatives(EmitContext& ctx, ImageType view, Id dx, Id dy) {
        // Grad takes both derivatives as a pair, so if either is missing none is added.
        if (!dx || !dy) {
            return;
        }
        // The declared image is 2D, so the gradient needs a y part; zero says nothing changes
        // along it. A dx of 0.25 becomes (0.25, 0).
        if (view == ImageType::Color1D || view == ImageType::Color1DArray) {
            dx = ctx.OpCompositeConstruct(ctx.F32[2], dx, ctx.f32_zero_value);
            dy = ctx.OpCompositeConstruct(ctx.F32[2], dy, ctx.f32_zero_value);
        }
        list.Add(spv::ImageOperandsMask::Grad, dx, dy);
    }

    ImageOperands list;

private:
    // Guards the calls to U32() on the arguments, which need an immediate value.
    static bool AllImmediate(const IR::Inst* inst) {
        for (std::size_t i = 0; i < inst->NumArgs(); ++i) {
            if (!inst->Arg(i).IsImmediate()) {
                return false;
            }
        }
        return true;
    }
};

// Puts the arguments in SPIR-V order: result type first, then the instruction's own operands, the
// optional image operands last.
template <typename Op>
Id Emit(Op op, EmitContext&, Id result_type, const OperandList& operands, auto... args) {
    return op(result_type, args..., operands.list);
}

// A handle packs two indices: the low 16 bits select the image, the high 16 bits the sampler.
// 0x00020005 is image 5 with sampler 2. The returned reference points into ctx.images.
const EmitContext::TextureDefinition& Texture(EmitContext& ctx, u32 handle) {
    const u32 index = handle & 0xFFFF;
    if (index >= ctx.images.size()) {
        throw EmitError(
            fmt::format("Image {} past the shader's {} images", index, ctx.images.size()));
    }
    return ctx.images[index];
}

/// The variable of one image: with one descriptor per level, the descriptor
/// of `level` (level 0 when none is given).
Id ImagePointer(EmitContext& ctx, const EmitContext::TextureDefinition& texture, Id level = {}) {
    // Zero marks an image bound as a single descriptor, whose variable is used directly. Otherwise
    // the variable is an array with one element per level and needs an access chain.
    if (texture.mip_descriptors == 0) {
        return texture.id;
    }
    return ctx.OpAccessChain(texture.pointer_type, texture.id, level ? level : ctx.u32_zero_value);
}

// Fits float coordinates to the image as declared. For a 1D array the layer has to move from the
// second place to the third: (u, layer) becomes (u, 0, layer).
Id FloatCoords(EmitContext& ctx, ImageType view, Id coords) {
    switch (view) {
    case ImageType::Color1D:
        return ctx.OpCompositeConstruct(ctx.F32[2], coords, ctx.f32_zero_value);
    case ImageType::Color1DArray:
        return ctx.OpCompositeConstruct(ctx.F32[3], ctx.OpCompositeExtract(ctx.F32[1], coords, 0u),
                                        ctx.f32_zero_value,
                                        ctx.OpCompositeExtract(ctx.F32[1], coords, 1u));
    case ImageType::Cube: {
        // x and y arrive offset by 1.0; the third coordinate is face + 8 x cube
        // and leaves as the layer 6 x cube + face.
        const Id x = ctx.OpCompositeExtract(ctx.F32[1], coords, 0u);
        const Id y = ctx.OpCompositeExtract(ctx.F32[1], coords, 1u);
        const Id z = ctx.OpCompositeExtract(ctx.F32[1], coords, 2u);
        const Id cube =
            ctx.OpFloor(ctx.F32[1], ctx.OpFDiv(ctx.F32[1], z, ctx.Constant(ctx.F32[1], 8.0f)));
        // Computes z - 2 x cube, which turns the stride of 8 into one of 6. For face 3 of cube 2,
        // z is 19, floor(19 / 8) is 2, and 19 - 4 gives layer 15 = 6 x 2 + 3.
        const Id layer = ctx.OpFma(ctx.F32[1], cube, ctx.Constant(ctx.F32[1], -2.0f), z);
        return ctx.OpCompositeConstruct(ctx.F32[3], ctx.OpFSub(ctx.F32[1], x, ctx.f32_one_value),
                                        ctx.OpFSub(ctx.F32[1], y, ctx.f32_one_value), layer);
    }
    default:
        return coords;
    }
}

// The integer counterpart for fetches, storage access and atomics. It has no cube case: cube
// coordinates pass through unchanged, without the face remapping of FloatCoords.
Id IntegerCoords(EmitContext& ctx, ImageType view, Id coords) {
    switch (view) {
    case ImageType::Color1D:
        return ctx.OpCompositeConstruct(ctx.U32[2], coords, ctx.u32_zero_value);
    case ImageType::Color1DArray:
        return ctx.OpCompositeConstruct(ctx.U32[3], ctx.OpCompositeExtract(ctx.U32[1], coords, 0u),
                                        ctx.u32_zero_value,
                                        ctx.OpCompositeExtract(ctx.U32[1], coords, 1u));
    default:
        return coords;
    }
}

// What a sampling emitter needs: the image combined with its sampler, the adapted coordinates, and
// the definition that gives the view and component type. The definition is a reference into the
// context, not a copy.
struct Sampled {
    const EmitContext::TextureDefinition& texture;
    Id image;
    Id coords;
};

// The shared first step of the sampling, gather and lod query emitters. Both indices are checked
// before anything is loaded, so a bad handle raises an EmitError instead of reading past the
// arrays.
Sampled SampledImage(EmitContext& ctx, u32 handle, Id coords) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    // A storage image cannot be combined with a sampler in SPIR-V.
    if (texture.is_storage) {
        throw EmitError("Sampling of a storage image");
    }
    const u32 sampler_index = handle >> 16;
    if (sampler_index >= ctx.samplers.size()) {
        throw EmitError(fmt::format("Sampler {} past the shader's {} samplers", sampler_index,
                                    ctx.samplers.size()));
    }
    // No level is passed, so an image with one descriptor per level is sampled through that of
    // level 0.
    const Id image = ctx.OpLoad(texture.image_type, ImagePointer(ctx, texture));
    const Id sampler = ctx.OpLoad(ctx.sampler_type, ctx.samplers[sampler_index]);
    return {texture, ctx.OpSampledImage(texture.sampled_type, image, sampler),
            FloatCoords(ctx, texture.view_type, coords)};
}

// Results leave as four floats whatever the image holds. Integer texels keep their bits and are
// not converted: the integer 1 becomes the float with bit pattern 0x00000001, not 1.0.
Id AsFloat4(EmitContext& ctx, const EmitContext::TextureDefinition& texture, Id value) {
    return texture.is_integer ? ctx.OpBitcast(ctx.F32[4], value) : value;
}

// A depth comparison returns one scalar; it is padded to (result, 0, 0, 0) to give the four
// components that other samples return.
Id DrefResult(EmitContext& ctx, const EmitContext::TextureDefinition& texture, Id value) {
    const Id f = texture.is_integer ? ctx.OpBitcast(ctx.F32[1], value) : value;
    return ctx.OpCompositeConstruct(ctx.F32[4], f, ctx.f32_zero_value, ctx.f32_zero_value,
                                    ctx.f32_zero_value);
}

// Wraps a builder method of the context so that Emit can call it with any argument list. The
// lambda captures the local named ctx, so one must be in scope.
#define KS_IMAGE_OP(Name) [&ctx](auto... a) { return ctx.Op##Name(a...); }

/// A pointer to one texel for an atomic. Its type must be the image's
/// component type, so integer atomics need an integer image and native float
/// atomics a float one; anything else is refused (the shader fails) rather
/// than emitted as an invalid module.
Id TexelPointer(EmitContext& ctx, u32 handle, Id coords, bool float_texel) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    if (!ctx.image_u32 || !texture.is_storage) {
        throw EmitError("Image atomic on an image declared without a storage format");
    }
    // The two flags are opposites when image and operation agree, so equality is the mismatch:
    // both true is a float atomic on integers, both false an integer atomic on floats.
    if (texture.is_integer == float_texel) {
        throw GuestStateRefusal(float_texel ? "Float image atomic on an integer image format"
                                          : "Image atomic on a non-integer image format");
    }
    // The address of the type array identifies the component type, so signed images are recognised
    // by comparing with &ctx.S32. The pointer's type must match the image's sampled type exactly.
    const Id pointer_type = float_texel                        ? ctx.image_f32
                            : texture.data_types == &ctx.S32 ? ctx.image_s32
                                                             : ctx.image_u32;
    // No level is passed, so with per-level descriptors the atomic works on level 0. The last
    // operand is the sample index, which must be zero for an image that is not multisampled.
    return ctx.OpImageTexelPointer(pointer_type, ImagePointer(ctx, texture),
                                   IntegerCoords(ctx, texture.view_type, coords),
                                   ctx.u32_zero_value);
}

/// An integer atomic on a texel: the operation runs in the image's component
/// type (signed or unsigned) and its result comes back as u32.
template <typename Atomic>
Id ImageAtomic(EmitContext& ctx, u32 handle, Id coords, Atomic atomic) {
    const bool is_signed = Texture(ctx, handle).data_types == &ctx.S32;
    const Id type = is_signed ? ctx.S32[1] : ctx.U32[1];
    const Id pointer = TexelPointer(ctx, handle, coords, false);
    // Operands arrive as u32 and must have the type of the texel, so on a signed image they are
    // reinterpreted first. The bits do not change.
    const auto operand = [&](Id value) { return is_signed ? ctx.OpBitcast(type, value) : value; };
    // Scope 1 is Device in SPIR-V, so the operation is atomic across all invocations on the
    // device. Semantics 0 is relaxed: it orders no other memory access.
    const Id result = atomic(pointer, type, ctx.Constant(ctx.U32[1], 1u), ctx.u32_zero_value, operand);
    // SPIR-V atomics return the texel's value from before the operation.
    return is_signed ? ctx.OpBitcast(ctx.U32[1], result) : result;
}

/// Picks the result of the major axis; ties go to z, then to y.
Id SelectCubeResult(EmitContext& ctx, Id x, Id y, Id z, Id x_result, Id y_result, Id z_result) {
    // All three candidates are computed beforehand and selects choose among them, so no control
    // flow is emitted. For (1, 1, -1) every magnitude is 1 and z_result wins.
    const Id ax = ctx.OpFAbs(ctx.F32[1], x);
    const Id ay = ctx.OpFAbs(ctx.F32[1], y);
    const Id az = ctx.OpFAbs(ctx.F32[1], z);
    const Id z_major = ctx.OpLogicalAnd(ctx.U1[1], ctx.OpFOrdGreaterThanEqual(ctx.U1[1], az, ax),
                                        ctx.OpFOrdGreaterThanEqual(ctx.U1[1], az, ay));
    // Matters only when z is not the major axis, so comparing y with x is enough. If x is NaN both
    // ordered tests fail and x_result is returned.
    const Id y_major = ctx.OpFOrdGreaterThanEqual(ctx.U1[1], ay, ax);
    return ctx.OpSelect(ctx.F32[1], z_major, z_result,
                        ctx.OpSelect(ctx.F32[1], y_major, y_result, x_result));
}

// Zero counts as positive, and so does -0.0, since the comparison is strict.
Id Negative(EmitContext& ctx, Id v) {
    return ctx.OpFOrdLessThan(ctx.U1[1], v, ctx.f32_zero_value);
}

Id F(EmitContext& ctx, float value) {
    return ctx.Constant(ctx.F32[1], value);
}

} // namespace

Id EmitImageSampleImplicitLod(EmitContext& ctx, u32 handle, Id coords, Id bias,
                              const IR::Value& offset) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    // Without a bias no operand is added and the level follows from the implicit derivatives
    // alone.
    if (bias) {
        operands.Add(spv::ImageOperandsMask::Bias, bias);
    }
    operands.AddOffset(ctx, s.texture.view_type, offset, false);
    // The raw result must have the image's own component type, so it is taken from data_types and
    // turned into floats afterwards.
    return AsFloat4(ctx, s.texture,
                    Emit(KS_IMAGE_OP(ImageSampleImplicitLod), ctx, (*s.texture.data_types)[4],
                         operands, s.image, s.coords));
}

Id EmitImageSampleExplicitLod(EmitContext& ctx, u32 handle, Id coords, Id lod,
                              const IR::Value& offset) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    // The explicit-lod instruction is invalid without a Lod or Grad operand, so a missing lod
    // becomes level 0.
    operands.Add(spv::ImageOperandsMask::Lod, lod ? lod : ctx.f32_zero_value);
    operands.AddOffset(ctx, s.texture.view_type, offset, false);
    return AsFloat4(ctx, s.texture,
                    Emit(KS_IMAGE_OP(ImageSampleExplicitLod), ctx, (*s.texture.data_types)[4],
                         operands, s.image, s.coords));
}

Id EmitImageSampleDrefImplicitLod(EmitContext& ctx, u32 handle, Id coords, Id dref, Id bias,
                                  const IR::Value& offset) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    if (bias) {
        operands.Add(spv::ImageOperandsMask::Bias, bias);
    }
    operands.AddOffset(ctx, s.texture.view_type, offset, false);
    // Comparison sampling yields one value, hence the scalar entry of data_types and DrefResult in
    // place of AsFloat4.
    return DrefResult(ctx, s.texture,
                      Emit(KS_IMAGE_OP(ImageSampleDrefImplicitLod), ctx, (*s.texture.data_types)[1],
                           operands, s.image, s.coords, dref));
}

Id EmitImageSampleDrefExplicitLod(EmitContext& ctx, u32 handle, Id coords, Id dref, Id lod,
                                  const IR::Value& offset) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    operands.Add(spv::ImageOperandsMask::Lod, lod ? lod : ctx.f32_zero_value);
    operands.AddOffset(ctx, s.texture.view_type, offset, false);
    return DrefResult(ctx, s.texture,
                      Emit(KS_IMAGE_OP(ImageSampleDrefExplicitLod), ctx, (*s.texture.data_types)[1],
                           operands, s.image, s.coords, dref));
}

Id EmitImageGather(EmitContext& ctx, IR::Inst* inst, u32 handle, Id coords,
                   const IR::Value& offset) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    operands.AddOffset(ctx, s.texture.view_type, offset, true);
    // A gather returns one channel from four texels. Which channel is stored in the instruction's
    // flags, the reason this emitter also receives the instruction.
    const u32 component = inst->Flags<IR::TextureInstInfo>().gather_comp;
    // Runtime offsets on a gather need this capability. It is added for every gather, with or
    // without an offset.
    ctx.AddCapability(spv::Capability::ImageGatherExtended);
    return AsFloat4(ctx, s.texture,
                    Emit(KS_IMAGE_OP(ImageGather), ctx, (*s.texture.data_types)[4], operands,
                         s.image, s.coords, ctx.Constant(ctx.U32[1], component)));
}

Id EmitImageGatherDref(EmitContext& ctx, u32 handle, Id coords, const IR::Value& offset, Id dref) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    operands.AddOffset(ctx, s.texture.view_type, offset, true);
    ctx.AddCapability(spv::Capability::ImageGatherExtended);
    // Unlike a comparison sample, a comparison gather returns four results, one per texel, so it
    // takes the four-component type and AsFloat4.
    return AsFloat4(ctx, s.texture,
                    Emit(KS_IMAGE_OP(ImageDrefGather), ctx, (*s.texture.data_types)[4], operands,
                         s.image, s.coords, dref));
}

Id EmitImageGradient(EmitContext& ctx, u32 handle, Id coords, Id dx, Id dy, const IR::Value& offset,
                     Id /*lod_clamp*/) {
    const Sampled s = SampledImage(ctx, handle, coords);
    OperandList operands;
    // Gradients replace the lod operand of the explicit form. They go in before the offset to keep
    // the operand order.
    operands.AddDerivatives(ctx, s.texture.view_type, dx, dy);
    operands.AddOffset(ctx, s.texture.view_type, offset, false);
    return AsFloat4(ctx, s.texture,
                    Emit(KS_IMAGE_OP(ImageSampleExplicitLod), ctx, (*s.texture.data_types)[4],
                         operands, s.image, s.coords));
}

Id EmitImageQueryLod(EmitContext& ctx, u32 handle, Id coords) {
    const Sampled s = SampledImage(ctx, handle, coords);
    ctx.AddCapability(spv::Capability::ImageQuery);
    // The first component is the mip level that would be accessed, the second the computed level
    // of detail relative to the base level. The other two are filled with zero.
    const Id lod = ctx.OpImageQueryLod(ctx.F32[2], s.image, s.coords);
    return ctx.OpCompositeConstruct(ctx.F32[4], ctx.OpCompositeExtract(ctx.F32[1], lod, 0u),
                                    ctx.OpCompositeExtract(ctx.F32[1], lod, 1u), ctx.f32_zero_value,
                                    ctx.f32_zero_value);
}

Id EmitImageQueryDimensions(EmitContext& ctx, u32 handle, Id level, Id has_mips) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id image = ctx.OpLoad(texture.image_type, ImagePointer(ctx, texture));
    u32 components = 0;
    // Counts the components of the query's result in the module's dimensionality. A 1D image is
    // declared 2D and yields two; arrays and cubes add the layer count as a third.
    switch (texture.view_type) {
    case ImageType::Color1D:
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        components = 2;
        break;
    case ImageType::Color3D:
    case ImageType::Cube:
    case ImageType::Color1DArray:
    case ImageType::Color2DArray:
        components = 3;
        break;
    default:
        throw EmitError(
            fmt::format("Size query of image type {}", static_cast<u32>(texture.view_type)));
    }
    ctx.AddCapability(spv::Capability::ImageQuery);
    const Id size_type = ctx.U32[components];
    // Storage and multisampled images have no level to choose, so SPIR-V gives them the size query
    // without a lod. Their level count cannot be queried either and is reported as 0.
    const bool plain_size = texture.is_storage || texture.view_type == ImageType::Color2DMsaa;
    const Id size = plain_size ? ctx.OpImageQuerySize(size_type, image)
                               : ctx.OpImageQuerySizeLod(size_type, image, level);
    const Id levels = plain_size ? ctx.u32_zero_value : ctx.OpImageQueryLevels(ctx.U32[1], image);
    // has_mips is a value in the shader, so the choice is emitted as a select and the level query
    // above is emitted in either case.
    const Id mips = ctx.OpSelect(ctx.U32[1], has_mips, levels, ctx.u32_zero_value);
    const auto at = [&](u32 i) { return ctx.OpCompositeExtract(ctx.U32[1], size, i); };
    const Id zero = ctx.u32_zero_value;
    switch (texture.view_type) {
    case ImageType::Color1D:
        return ctx.OpCompositeConstruct(ctx.U32[4], at(0), zero, zero, mips);
    case ImageType::Color1DArray:
        // The declared size is (width, height, layers), so the layers are at index 2 and move into
        // the second place: 256 texels by 6 layers gives (256, 6, 0, mips).
        return ctx.OpCompositeConstruct(ctx.U32[4], at(0), at(2), zero, mips);
    case ImageType::Color2D:
    case ImageType::Color2DMsaa:
        return ctx.OpCompositeConstruct(ctx.U32[4], at(0), at(1), zero, mips);
    // Third component: the depth of a 3D image, or the layers of a 2D array or cube.
    default:
        return ctx.OpCompositeConstruct(ctx.U32[4], at(0), at(1), at(2), mips);
    }
}

Id EmitImageRead(EmitContext& ctx, u32 handle, Id coords, Id lod, Id sample) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    const Id fixed = IntegerCoords(ctx, texture.view_type, coords);
    const bool per_level = texture.mip_descriptors != 0;
    // With one descriptor per level, lod selects the descriptor here, and the storage branch below
    // then adds no Lod operand.
    const Id image = ctx.OpLoad(texture.image_type, ImagePointer(ctx, texture, lod));
    const Id result_type = (*texture.data_types)[4];
    OperandList operands;
    Id texel{};
    if (texture.is_storage) {
        // A storage read at a given level needs device support. Without it the compile fails,
        // whereas EmitImageWrite logs a warning and goes on.
        if (lod && !per_level) {
            if (!ctx.profile.supports_image_load_store_lod) {
                throw EmitError("Unsupported ImageRead with Lod");
            }
            operands.Add(spv::ImageOperandsMask::Lod, lod);
        }
        texel = Emit(KS_IMAGE_OP(ImageRead), ctx, result_type, operands, image, fixed);
    } else {
        if (texture.view_type == ImageType::Color2DMsaa) {
            // The sample index wraps at the image's sample count.
            const Id samples = ctx.OpImageQuerySamples(ctx.U32[1], image);
            ctx.AddCapability(spv::Capability::ImageQuery);
            // Sample 5 of a 4-sample image reads sample 1; without a sample index sample 0 is
            // read.
            operands.Add(spv::ImageOperandsMask::Sample,
                         ctx.OpUMod(ctx.U32[1], sample ? sample : ctx.u32_zero_value, samples));
        } else {
            // Fetches on images that are not multisampled name a level, 0 if none was given.
            operands.Add(spv::ImageOperandsMask::Lod, lod ? lod : ctx.u32_zero_value);
        }
        texel = Emit(KS_IMAGE_OP(ImageFetch), ctx, result_type, operands, image, fixed);
    }
    return AsFloat4(ctx, texture, texel);
}

Id EmitImageWrite(EmitContext& ctx, u32 handle, Id coords, Id lod, Id sample, Id color) {
    const EmitContext::TextureDefinition& texture = Texture(ctx, handle);
    if (!texture.is_storage) {
        throw EmitError("Write to a sampled image");
    }
    const Id fixed = IntegerCoords(ctx, texture.view_type, coords);
    // With one descriptor per level the level picks the descriptor.
    const Id variable = ImagePointer(ctx, texture, lod);
    OperandList operands;
    const bool per_level = texture.mip_descriptors != 0;
    // The Lod operand is used when the level has not already chosen a descriptor and the device
    // supports it. In the fallback the write is still emitted, but without a level.
    if (lod && !per_level && ctx.profile.supports_image_load_store_lod) {
        operands.Add(spv::ImageOperandsMask::Lod, lod);
    } else if (lod && !per_level) {
        LOG_WARNING(Render_Vulkan, "Fallback for ImageWrite with LOD");
    }
    if (sample && texture.view_type == ImageType::Color2DMsaa) {
        operands.Add(spv::ImageOperandsMask::Sample, sample);
    }
    const Id image = ctx.OpLoad(texture.image_type, variable);
    // The inverse of AsFloat4: the colour arrives as four floats carrying raw bits, which an
    // integer image takes back as its own type.
    const Id value = texture.is_integer ? ctx.OpBitcast((*texture.data_types)[4], color) : color;
    ctx.OpImageWrite(image, fixed, value, operands.list);
    // A write has no result, so an empty id is returned.
    return {};
}

#define KS_IMAGE_ATOMIC(Name, Op)                                                                  \
    Id EmitImageAtomic##Name(EmitContext& ctx, u32 handle, Id coords, Id value) {                  \
        return ImageAtomic(ctx, handle, coords,                                                    \
                           [&](Id pointer, Id type, Id scope, Id semantics, auto operand) {        \
                               return ctx.Op(type, pointer, scope, semantics, operand(value));     \
                           });                                                                     \
    }
// The opcode decides how min and max compare, not the texel type. With 0xFFFFFFFF and 1, SMin32
// keeps 0xFFFFFFFF, which it reads as -1, and UMin32 keeps 1. The image's signedness only
// determines the casts that ImageAtomic makes.
KS_IMAGE_ATOMIC(IAdd32, OpAtomicIAdd)
KS_IMAGE_ATOMIC(SMin32, OpAtomicSMin)
KS_IMAGE_ATOMIC(UMin32, OpAtomicUMin)
KS_IMAGE_ATOMIC(SMax32, OpAtomicSMax)
KS_IMAGE_ATOMIC(UMax32, OpAtomicUMax)
KS_IMAGE_ATOMIC(And32, OpAtomicAnd)
KS_IMAGE_ATOMIC(Or32, OpAtomicOr)
KS_IMAGE_ATOMIC(Xor32, OpAtomicXor)
KS_IMAGE_ATOMIC(Exchange32, OpAtomicExchange)
#undef KS_IMAGE_ATOMIC

Id EmitImageAtomicCmpSwap32(EmitContext& ctx, u32 handle, Id coords, Id value, Id comparator) {
    return ImageAtomic(ctx, handle, coords,
                       [&](Id pointer, Id type, Id scope, Id semantics, auto operand) {
                           // The semantics appear twice, once for a match and once for a mismatch.
                           // SPIR-V takes the new value before the comparator; both have the same
                           // type, so a swap would still be a valid module with a wrong result.
                           return ctx.OpAtomicCompareExchange(type, pointer, scope, semantics,
                                                              semantics, operand(value),
                                                              operand(comparator));
                       });
}

// Takes one of two routes, which need different image formats: the native atomic a float image,
// the emulation an unsigned integer one. TexelPointer enforces this through its last argument.
static Id ImageAtomicFloatMinMax(EmitContext& ctx, u32 handle, Id coords, Id value, bool is_min) {
    if (ctx.profile.supports_image_fp32_atomic_min_max) {
        const Id pointer = TexelPointer(ctx, handle, coords, true);
        const Id scope = ctx.Constant(ctx.U32[1], 1u);
        return is_min ? ctx.OpAtomicFMinEXT(ctx.F32[1], pointer, scope, ctx.u32_zero_value, value)
                      : ctx.OpAtomicFMaxEXT(ctx.F32[1], pointer, scope, ctx.u32_zero_value, value);
    }
    // TexelPointer would accept a signed image and return a signed pointer, so signed formats are
    // refused before the emulation is reached.
    if (Texture(ctx, handle).data_types == &ctx.S32) {
        throw EmitError("Float image atomic on a signed integer image format");
    }
    return EmulatedFloatMinMax(ctx, TexelPointer(ctx, handle, coords, false), value, is_min);
}

Id EmitImageAtomicFMin32(EmitContext& ctx, u32 handle, Id coords, Id value) {
    return ImageAtomicFloatMinMax(ctx, handle, coords, value, true);
}

Id EmitImageAtomicFMax32(EmitContext& ctx, u32 handle, Id coords, Id value) {
    return ImageAtomicFloatMinMax(ctx, handle, coords, value, false);
}

// Faces are numbered +x 0, -x 1, +y 2, -y 3, +z 4, -z 5. For (0.5, -2, 1) the major axis is y and
// it is negative, so the result is 3. The AMD instruction is used where the device offers it.
Id EmitCubeFaceIndex(EmitContext& ctx, Id x, Id y, Id z) {
    if (ctx.profile.supports_gcn_shader) {
        return ctx.OpCubeFaceIndexAMD(ctx.F32[1], ctx.OpCompositeConstruct(ctx.F32[3], x, y, z));
    }
    return SelectCubeResult(ctx, x, y, z,
                            ctx.OpSelect(ctx.F32[1], Negative(ctx, x), F(ctx, 1.0f), F(ctx, 0.0f)),
                            ctx.OpSelect(ctx.F32[1], Negative(ctx, y), F(ctx, 3.0f), F(ctx, 2.0f)),
                            ctx.OpSelect(ctx.F32[1], Negative(ctx, z), F(ctx, 5.0f), F(ctx, 4.0f)));
}

// The horizontal coordinate on the chosen face, not yet divided by the major axis. A y face takes
// x whatever its sign, so (0.5, -2, 1) gives 0.5; on x and z faces the sign of the major axis
// flips the direction.
Id EmitCubeFaceCoordS(EmitContext& ctx, Id x, Id y, Id z) {
    const Id neg_x = ctx.OpFNegate(ctx.F32[1], x);
    const Id neg_z = ctx.OpFNegate(ctx.F32[1], z);
    return SelectCubeResult(ctx, x, y, z, ctx.OpSelect(ctx.F32[1], Negative(ctx, x), z, neg_z), x,
                            ctx.OpSelect(ctx.F32[1], Negative(ctx, z), neg_x, x));
}

// The vertical coordinate, also undivided. The x and z faces share -y; a y face takes z, negated
// if y is negative, so (0.5, -2, 1) gives -1.
Id EmitCubeFaceCoordT(EmitContext& ctx, Id x, Id y, Id z) {
    const Id neg_y = ctx.OpFNegate(ctx.F32[1], y);
    const Id neg_z = ctx.OpFNegate(ctx.F32[1], z);
    return SelectCubeResult(ctx, x, y, z, neg_y,
                            ctx.OpSelect(ctx.F32[1], Negative(ctx, y), neg_z, z), neg_y);
}

// Twice the major component with its sign kept: (0.5, -2, 1) gives -4. No face coordinate exceeds
// the major component in magnitude, so dividing one by the absolute value of this result lands in
// [-0.5, 0.5], here 0.125 and -0.25.
Id EmitCubeFaceMajorAxis(EmitContext& ctx, Id x, Id y, Id z) {
    const Id two = F(ctx, 2.0f);
    return SelectCubeResult(ctx, x, y, z, ctx.OpFMul(ctx.F32[1], two, x),
                            ctx.OpFMul(ctx.F32[1], two, y), ctx.OpFMul(ctx.F32[1], two, z));
}

} // namespace Shader::Backend::SPIRV

// The image and sampler half of the emit context's resources: one
// UniformConstant variable per image resource (an array of per-level
// descriptors where needed) and per sampler, bound after the buffers.

#include <fmt/format.h>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/backend/spirv/emit_context.h"
#include "gpu/shader_recompiler/backend/spirv/emit_error.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/video_core/amdgpu/pixel_format.h"

namespace Shader::Backend::SPIRV {
namespace {

using AmdGpu::DataFormat;
using AmdGpu::ImageType;
using AmdGpu::NumberFormat;

// Declares a descriptor variable for each image resource and sampler the shader uses, and records
// the types and flags that image instructions need later. For an image, the guest descriptor gives
// the number format and dimension, the resource's own flags decide on arraying, storage use and
// mip handling, and both end up in a SPIR-V image type and a TextureDefinition. Bindings come from
// the running counter bindings.unified, which images advance first and samplers continue, so the
// order of declaration is part of the binding layout. A descriptor that cannot be expressed ends
// in an EmitError.
NumberFormat EffectiveNumberFormat(const AmdGpu::Image& image) {
    const u32 data = AmdGpu::detail::Bits(image.words[1], 20, 6);
    const u32 number = AmdGpu::detail::Bits(image.words[1], 26, 4);
    // The table is laid out with NUM_DATA_FORMATS entries per raw number format, so the effective
    // format depends on both fields and can differ from the raw one.
    return static_cast<NumberFormat>(
        AmdGpu::detail::kRemapNumberFormatLut[number * AmdGpu::NUM_DATA_FORMATS + data]);
}

/// The storage format an atomic image is declared with.
spv::ImageFormat GetFormat(const AmdGpu::Image& image) {
    // The data format is compared as the raw descriptor field, while the number format has already
    // gone through the remap table.
    const u32 data = AmdGpu::detail::Bits(image.words[1], 20, 6);
    const NumberFormat number = EffectiveNumberFormat(image);
    const auto is = [&](DataFormat d, NumberFormat n) {
        return data == static_cast<u32>(d) && number == n;
    };
    struct Row {
        DataFormat data;
        NumberFormat number;
        spv::ImageFormat format;
    };
    // The rows hold remapped number formats. Both orderings of the 10 and 11 bit float layout
    // share R11fG11fB10f, so the declared format alone does not tell them apart.
    static constexpr Row rows[] = {
        {DataFormat::Format8, NumberFormat::Unorm, spv::ImageFormat::R8},
        {DataFormat::Format16, NumberFormat::Uint, spv::ImageFormat::R16ui},
        {DataFormat::Format16, NumberFormat::Float, spv::ImageFormat::R16f},
        {DataFormat::Format8_8, NumberFormat::Unorm, spv::ImageFormat::Rg8},
        {DataFormat::Format32, NumberFormat::Uint, spv::ImageFormat::R32ui},
        {DataFormat::Format32, NumberFormat::Sint, spv::ImageFormat::R32i},
        {DataFormat::Format32, NumberFormat::Float, spv::ImageFormat::R32f},
        {DataFormat::Format16_16, NumberFormat::Snorm, spv::ImageFormat::Rg16Snorm},
        {DataFormat::Format16_16, NumberFormat::Float, spv::ImageFormat::Rg16f},
        {DataFormat::Format10_11_11, NumberFormat::Float, spv::ImageFormat::R11fG11fB10f},
        {DataFormat::Format11_11_10, NumberFormat::Float, spv::ImageFormat::R11fG11fB10f},
        {DataFormat::Format8_8_8_8, NumberFormat::Unorm, spv::ImageFormat::Rgba8},
        {DataFormat::Format8_8_8_8, NumberFormat::Uint, spv::ImageFormat::Rgba8ui},
        {DataFormat::Format32_32, NumberFormat::Uint, spv::ImageFormat::Rg32ui},
        {DataFormat::Format32_32, NumberFormat::Float, spv::ImageFormat::Rg32f},
        {DataFormat::Format16_16_16_16, NumberFormat::Unorm, spv::ImageFormat::Rgba16},
        {DataFormat::Format16_16_16_16, NumberFormat::Float, spv::ImageFormat::Rgba16f},
        {DataFormat::Format32_32_32_32, NumberFormat::Uint, spv::ImageFormat::Rgba32ui},
        {DataFormat::Format32_32_32_32, NumberFormat::Float, spv::ImageFormat::Rgba32f},
    };
    for (const Row& row : rows) {
        if (is(row.data, row.number)) {
            return row.format;
        }
    }
    // A pair without a row stops the emission. Unknown is not returned, because the caller uses
    // Unknown to mean that no format was asked for.
    throw EmitError(fmt::format("Unknown storage format data_format={}, num_format={}",
                                static_cast<u32>(image.GetDataFmt()), static_cast<u32>(number)));
}

// Used for error messages only. Types 8 to 15 index the table after subtracting 8, so 11 gives
// "Cube" and 13 gives "Color2DArray"; the range test comes first and keeps other values out of the
// array.
const char* TypeName(u32 type) {
    static constexpr const char* names[] = {"Color1D",     "Color2D",         "Color3D",
                                            "Cube",        "Color1DArray",    "Color2DArray",
                                            "Color2DMsaa", "Color2DMsaaArray"};
    return type >= 8 && type <= 15 ? names[type - 8] : "Invalid";
}

} // namespace

// Works through info.images in order and appends one TextureDefinition per resource, then does the
// same for the samplers. It continues from whatever bindings.unified holds on entry, so anything
// with lower bindings has to be declared before the call.
void EmitContext::DefineImagesAndSamplers() {
    bool any_atomic = false;
    for (const ImageResource& resource : info.images) {
        const AmdGpu::Image image = resource.GetSharp(info);
        const NumberFormat number = EffectiveNumberFormat(image);
        const bool is_integer = number == NumberFormat::Uint || number == NumberFormat::Sint;
        // Kept as a reference because its address is stored in the TextureDefinition. Formats
        // other than Uint and Sint, such as the normalized ones, are accessed as floats.
        const std::array<Id, 5>& family = number == NumberFormat::Uint   ? U32
                                          : number == NumberFormat::Sint ? S32
                                                                         : F32;
        // These defaults describe a plain 2D image, and the switch changes only what differs. 1D
        // images keep them too and are declared as 2D.
        spv::Dim dim = spv::Dim::Dim2D;
        bool arrayed = false;
        bool multisampled = false;
        ImageType view_type = image.GetType();
        switch (image.GetType()) {
        case ImageType::Color1D:
        case ImageType::Color2D:
            break;
        case ImageType::Color3D:
            dim = spv::Dim::Dim3D;
            break;
        // A cube is declared as a 2D array, with the face as part of the layer index, whatever
        // resource.is_array says. The view type stays Cube.
        case ImageType::Cube:
            arrayed = true;
            break;
        case ImageType::Color1DArray:
        case ImageType::Color2DArray:
            // The shader's use decides, not the descriptor. If a Color2DArray is accessed without
            // a layer, the image is declared non-arrayed and the view type drops to Color2D, so
            // that the view and the declaration agree.
            arrayed = resource.is_array;
            if (!resource.is_array) {
                view_type =
                    view_type == ImageType::Color1DArray ? ImageType::Color1D : ImageType::Color2D;
            }
            break;
        case ImageType::Color2DMsaa:
            multisampled = true;
            break;
        // Only access without a layer is supported here: the image is then declared as a plain
        // multisampled one with a matching view type. Access by layer is rejected.
        case ImageType::Color2DMsaaArray:
            if (resource.is_array) {
                throw EmitError(fmt::format("Invalid texture type {}", TypeName(image.RawType())));
            }
            multisampled = true;
            view_type = ImageType::Color2DMsaa;
            break;
        default:
            throw EmitError(fmt::format("Invalid texture type {}", TypeName(image.RawType())));
        }
        const spv::ImageFormat format =
            resource.has_storage_format ? GetFormat(image) : spv::ImageFormat::Unknown;
        any_atomic |= resource.has_storage_format;
        // An image type with Unknown format may be read or written only if the module declares
        // these capabilities; with a concrete format they are not needed.
        if (resource.is_storage && format == spv::ImageFormat::Unknown) {
            AddCapability(spv::Capability::StorageImageReadWithoutFormat);
            AddCapability(spv::Capability::StorageImageWriteWithoutFormat);
        }
        if (multisampled && resource.is_storage) {
            AddCapability(spv::Capability::StorageImageMultisample);
        }
        // The sampled type is the scalar of the family. The 0 marks a non-depth image, and the
        // last number tells SPIR-V whether the image is used with a sampler (1) or as storage (2).
        const Id image_type = TypeImage(family[1], dim, 0, arrayed, multisampled,
                                        resource.is_storage ? 2 : 1, format);
        // A dynamically chosen storage mip needs one descriptor per level, as a storage view
        // exposes a single level. Levels 2 to 5 give 5 - 2 + 1 = 4. If the last level lies below
        // the base, the count is 1, which avoids unsigned wraparound.
        u32 descriptors = 1;
        if (resource.storage_mip_kind == StorageMipKind::Dynamic) {
            descriptors = image.LastLevel() >= image.BaseLevel()
                              ? image.LastLevel() - image.BaseLevel() + 1
                              : 1;
        }
        // Points to a single image even if the variable is an array, since this is the type an
        // access chain to one element yields.
        const Id pointer_type = TypePointer(spv::StorageClass::UniformConstant, image_type);
        // The dynamic case is an array even with one level, so code that indexes by mip needs no
        // special case.
        const Id variable_type = resource.storage_mip_kind == StorageMipKind::Dynamic
                                     ? TypeArray(image_type, Constant(U32[1], descriptors))
                                     : image_type;
        const Id variable =
            DefineVariable(variable_type, std::nullopt, spv::StorageClass::UniformConstant);
        Decorate(variable, spv::Decoration::Binding, bindings.unified);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        // The counter moves on by the number of descriptors, not by one per variable: an array of
        // four at binding 7 leaves 11 for the next resource.
        bindings.unified += descriptors;
        Name(variable, fmt::format("{}_img{}", NameOf(hw_stage), images.size()));
        images.push_back(TextureDefinition{
            .data_types = &family,
            .id = variable,
            .sampled_type = resource.is_storage ? family[1] : TypeSampledImage(image_type),
            .image_type = image_type,
            .pointer_type = pointer_type,
            .view_type = view_type,
            .is_integer = is_integer,
            .is_storage = resource.is_storage,
            .mip_descriptors =
                resource.storage_mip_kind == StorageMipKind::Dynamic ? descriptors : 0,
        });
    }
    // Atomic operations address a texel through a pointer of the Image storage class. The three
    // pointer types are declared together once one resource has a storage format.
    if (any_atomic) {
        image_u32 = TypePointer(spv::StorageClass::Image, U32[1]);
        image_s32 = TypePointer(spv::StorageClass::Image, S32[1]);
        image_f32 = TypePointer(spv::StorageClass::Image, F32[1]);
    }
    // Without samplers, neither the sampler type nor its pointer type is declared, and their ids
    // stay as they were.
    if (info.samplers.size() == 0) {
        return;
    }
    sampler_type = TypeSampler();
    sampler_pointer_type = TypePointer(spv::StorageClass::UniformConstant, sampler_type);
    for (u32 index = 0; index < info.samplers.size(); ++index) {
        const Id variable =
            DefineVariable(sampler_type, std::nullopt, spv::StorageClass::UniformConstant);
        // Each sampler takes one binding, directly after the last image descriptor.
        Decorate(variable, spv::Decoration::Binding, bindings.unified++);
        Decorate(variable, spv::Decoration::DescriptorSet, 0u);
        Name(variable, fmt::format("{}_samp{}", NameOf(hw_stage), index));
        samplers.push_back(variable);
    }
}

} // namespace Shader::Backend::SPIRV

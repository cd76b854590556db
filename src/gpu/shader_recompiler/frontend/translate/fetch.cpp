// The call of the vertex fetch subroutine (S_SWAPPC_B64), replaced by reads of
// the host's vertex inputs: each attribute the subroutine loads becomes the
// four components of a parameter input, converted from the buffer's number
// format, swizzled as its descriptor says and written to the load's
// destination registers.

#include <fmt/format.h>

#include "gpu/shader_recompiler/frontend/shader_code_error.h"
#include "gpu/shader_recompiler/frontend/translate/register_range.h"
#include "gpu/shader_recompiler/frontend/translate/translator.h"
#include "gpu/shader_recompiler/ir/number_conversion.h"

namespace Shader::Gcn {

namespace {

constexpr u32 NUM_PARAMS = 32;
/// The highest vector register a fetch may write is 254.
constexpr u32 FETCH_VGPR_LIMIT = 255;

/// Word 3 of the attribute's buffer descriptor, with a typed load's formats.
u32 DescriptorWord3(const Info& info, const VertexAttribute& attribute) {
    std::array<u32, 1> word{};
    if (!info.ReadDescriptorWords(attribute.sgpr_base, u32{attribute.dword_offset} + 3,
                                  info.guest_memory, word)) {
        throw ShaderCodeError(fmt::format(
            "Vertex buffer descriptor {} of table s{} cannot be read", attribute.dword_offset,
            attribute.sgpr_base));
    }
    if (attribute.data_format == 0) {
        return word[0];
    }
    return (word[0] & ~(0x7Fu << 12)) | (u32{attribute.data_format} << 15) |
           ((u32{attribute.num_format} & 7) << 12);
}

} // namespace

void Translator::EmitFetch(const GcnInst& inst) {
    info.has_fetch_shader = true;
    info.fetch_shader_sgpr = inst.src[0].code;
    if (!ParseFetchShader(info, fetch_data)) {
        throw ShaderCodeError("Fetch shader could not be parsed");
    }
    for (u32 i = 0; i < fetch_data.attributes.size(); ++i) {
        const VertexAttribute& attribute = fetch_data.attributes[i];
        if (i >= NUM_PARAMS) {
            throw ShaderCodeError(
                fmt::format("Overflow on register arithmetic: vertex attribute {}", i));
        }
        AmdGpu::Buffer descriptor{};
        descriptor.words[3] = DescriptorWord3(info, attribute);
        const AmdGpu::NumberFormat num_format = descriptor.GetNumberFmt();
        const AmdGpu::DataFormat data_format = descriptor.GetDataFmt();
        const u32 pair = static_cast<u32>(num_format) * AmdGpu::NUM_DATA_FORMATS +
                         static_cast<u32>(data_format);
        if (AmdGpu::detail::kMapNumberConversionLut[pair] == 0xFF) {
            throw ShaderCodeError(fmt::format("num_fmt = {}, data_fmt = {}",
                                              static_cast<u32>(num_format),
                                              static_cast<u32>(data_format)));
        }
        const IR::Attribute param = IR::Attribute::Param0 + i;
        IR::Value value =
            ir.CompositeConstruct(ir.GetAttribute(param, 0), ir.GetAttribute(param, 1),
                                  ir.GetAttribute(param, 2), ir.GetAttribute(param, 3));
        value = IR::ApplyReadNumberConversionVec4(
            ir, value, AmdGpu::MapNumberConversion(num_format, data_format));
        value = IR::ApplySwizzle(ir, value,
                                 AmdGpu::RemapSwizzle(data_format, descriptor.DstSelect()));
        for (u32 j = 0; j < attribute.num_elements; ++j) {
            const IR::VectorReg reg{CheckedRegister(attribute.dest_vgpr, j, FETCH_VGPR_LIMIT)};
            ir.SetVectorReg(reg, IR::F32{ir.CompositeExtract(value, j)});
        }
    }
}

} // namespace Shader::Gcn

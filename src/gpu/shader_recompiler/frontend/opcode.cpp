/*
 * Expands encodings.inc into a switch that hands out one static record per encoding, with a shared
 * ILLEGAL record for values outside the table, and takes encoding names from those records.
 */
#include "gpu/shader_recompiler/frontend/opcode.h"

namespace Shader::Gcn {
namespace {

constexpr EncodingInfo kIllegal{"ILLEGAL", 0, 0, 0};

} // namespace

const EncodingInfo& GetEncodingInfo(InstEncoding encoding) {
    switch (encoding) {
#define GCN_ENCODING(name, bits, length, flat_base, rows)                                          \
    case InstEncoding::name: {                                                                     \
        static constexpr EncodingInfo info{#name, length, flat_base, rows};                        \
        return info;                                                                               \
    }
#include "gpu/shader_recompiler/frontend/encodings.inc"
    default:
        return kIllegal;
    }
}

std::string_view EncodingName(InstEncoding encoding) {
    if (encoding == InstEncoding::ILLEGAL) {
        return kIllegal.name;
    }
    // Unknown values share the ILLEGAL record, so a zero length marks them here once ILLEGAL
    // itself has been answered.
    const EncodingInfo& info = GetEncodingInfo(encoding);
    return info.length == 0 ? std::string_view{} : info.name;
}

} // namespace Shader::Gcn

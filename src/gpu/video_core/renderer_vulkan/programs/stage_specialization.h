// Every fact outside a shader's code that its translation depended on: the
// run-time record, the binding-counter start and, per resource, the few
// descriptor fields that change the generated code. Two draws of one
// program with equal specializations share one compiled permutation.
//
// The element records are stored raw with each permutation; their byte
// layout is fixed (sizes asserted below).
#pragma once

#include <array>
#include <bitset>

#include <boost/container/small_vector.hpp>

#include "gpu/shader_recompiler/backend/bindings.h"
#include "gpu/shader_recompiler/frontend/fetch_shader.h"
#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/runtime_info.h"

namespace Shader {

/// One vertex attribute as its fetch depends on it: +0 step rate (0 per
/// vertex), +4 number class, +5 four component selects, +9 number
/// conversion. All zero when the attribute's buffer has no records.
struct VsAttribSpecialization {
    s32 step_rate = 0;
    u8 num_class = 0;
    std::array<u8, 4> dst_select{};
    u8 num_conversion = 0;
    std::array<u8, 2> pad{};
};
static_assert(sizeof(VsAttribSpecialization) == 12);

/// +0 bits 0-13 stride, 14 formatted, 15 swizzle enable, 16-21 data format,
/// 22-25 number format, 26-27 index stride, 28-29 element size; +4 selects;
/// +8 number conversion.
struct BufferSpecialization {
    u32 bits = 0;
    std::array<u8, 4> dst_select{};
    u8 num_conversion = 0;
    std::array<u8, 3> pad{};

    static constexpr u32 kFormatted = 1u << 14;
    static constexpr u32 kSwizzle = 1u << 15;
};
static_assert(sizeof(BufferSpecialization) == 12);

struct ImageSpecialization {
    u32 type = 0;
    u32 pad0 = 0;
    /// 1 unsigned, 2 signed integer texels.
    u8 is_integer = 0;
    u8 is_storage = 0;
    u8 is_srgb = 0;
    std::array<u8, 4> dst_select{}; // storage images only
    u8 pad1 = 0;
    u8 num_conversion = 0;
    std::array<u8, 3> pad2{};
    u32 mip_count = 0;
};
static_assert(sizeof(ImageSpecialization) == 24);

struct FMaskSpecialization {
    u32 width = 0;
    u32 height = 0;
};
static_assert(sizeof(FMaskSpecialization) == 8);

/// Bit 0 force-unnormalized, bit 1 force-degamma.
struct SamplerSpecialization {
    u8 bits = 0;
};
static_assert(sizeof(SamplerSpecialization) == 1);

struct StageSpecialization {
    const Info* info = nullptr;
    RuntimeInfo runtime_info{};
    /// One bit per buffer, then per image, then per fmask: the descriptor is valid.
    std::bitset<128> presence;
    /// The vertex fetch subroutine the program calls (vertex stages only).
    bool has_fetch = false;
    Gcn::FetchShaderData fetch;
    boost::container::small_vector<VsAttribSpecialization, 32> vs_attribs;
    boost::container::small_vector<BufferSpecialization, 16> buffers;
    boost::container::small_vector<ImageSpecialization, 16> images;
    boost::container::small_vector<FMaskSpecialization, 8> fmasks;
    boost::container::small_vector<SamplerSpecialization, 16> samplers;
    Backend::Bindings start{};
    std::array<u64, 2> signature{};

    /// Refills the record from the Info's resources as the live descriptors
    /// give them, with the tessellation constants in the run-time copy of a
    /// tessellation stage. False, with `error` set, when a formatted resource
    /// has a format pair without a number conversion, the fetch subroutine
    /// cannot be parsed or the tessellation constants cannot be read.
    bool Rebuild(const Info& info, const RuntimeInfo& runtime_info, Backend::Bindings bindings,
                 std::string* error = nullptr);

    /// Computes and stores the signature pair; returns its second word.
    u64 ComputeSig();

    bool HasResources() const {
        return !buffers.empty() || !images.empty() || !samplers.empty();
    }

    /// Whether a permutation compiled for `compiled` serves this record. Not
    /// symmetric for compute shared memory (a larger module serves a
    /// smaller allocation).
    bool Matches(const StageSpecialization& compiled) const;
    bool operator==(const StageSpecialization& compiled) const {
        return Matches(compiled);
    }
};

/// Number class of a buffer or attribute format: 1 signed, 2 unsigned, 0 other.
u8 NumberClass(AmdGpu::NumberFormat remapped);

/// The fourth word of a vertex attribute's buffer descriptor with a typed
/// load's formats put in place of the descriptor's.
u32 AttributeFormatWord(u32 word3, const Gcn::VertexAttribute& attribute);

/// Reads the tessellation constants the Info's program addresses; false
/// (reason in `error`) when the translation found none or they cannot be read.
bool ReadTessConstants(const Info& info, TessellationDataConstantBuffer& out, std::string* error);

} // namespace Shader

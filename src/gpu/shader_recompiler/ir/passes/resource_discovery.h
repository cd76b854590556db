#pragma once

// Resource discovery: every buffer, image and data-ring operation of a
// program with the IR values its descriptor dwords come from (seen through
// the descriptor rewrites shaders apply in their own code). The patching
// pass turns the list into the Info's binding records.

#include <array>

#include <boost/container/small_vector.hpp>

#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"

namespace Shader::Optimization {

/// Flag bit of a ReadConstBuffer whose result is a descriptor dword.
inline constexpr u64 READ_CONST_BUFFER_SHARP_SOURCE = u64{1} << 24;
/// Bits 48-63 of a ReadConstBuffer's flags: its word in the flattened user data.
inline constexpr u32 READ_CONST_BUFFER_FLAT_SHIFT = 48;

/// The dwords of one descriptor as IR values.
struct SharpReference {
    std::array<IR::Value, 8> values{};
    u32 count = 0;
};

struct ResourceDiscovery {
    IR::Inst* inst = nullptr;
    SharpReference sharp;
    u8 adjust = 0;
    u32 adjust_value = 0;
    SharpReference sampler;
    u8 fixup = 0;
    IR::Value fixup_value{};
};

using ResourceDiscoveryList = boost::container::small_vector<ResourceDiscovery, 32>;

bool IsBufferInstruction(const IR::Inst& inst);
bool IsImageInstruction(const IR::Inst& inst);
bool IsImageAtomicInstruction(const IR::Inst& inst);
bool IsDataRingInstruction(const IR::Inst& inst);
/// ReadConst, ReadConstBuffer or GetUserData: a result that may be a descriptor dword.
bool IsSharpSource(const IR::Inst& inst);

/// Lists every resource use in block order. A descriptor dword that no
/// pattern explains and no sharp source produces fails the shader
/// (Gcn::ShaderCodeError).
ResourceDiscoveryList ResourceDiscoverPass(IR::Program& program, const Profile& profile);

} // namespace Shader::Optimization

#pragma once

// Small modules built with the builder, shared by the tests of this folder.

#include <cstdint>
#include <functional>
#include <vector>

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

namespace ks::test {

using Shader::Backend::SPIRV::Id;
using Shader::Backend::SPIRV::Module;

constexpr std::uint32_t kSpirv15 = 0x00010500;

/// A compute module in the compute runner's layout: binding 0 a read-only
/// array of u32 ("in_words"), binding 1 an array of u32 ("out_words"),
/// one invocation per workgroup. After construction the entry function's
/// first block is open; Finish() closes it and returns the words.
struct ComputeSkeleton {
    explicit ComputeSkeleton(std::uint32_t version = kSpirv15);

    /// Pointer to element index of the input or output array.
    Id InElement(Id index);
    Id OutElement(Id index);
    Id LoadIn(Id index);
    void StoreOut(Id index, Id value);

    std::vector<std::uint32_t> Finish();

    Module m;
    Id void_type, bool_type, u32, i32, f32, u32x3;
    Id u32_zero, u32_one;
    Id in_var, out_var, u32_storage_ptr;
    Id group_id_var;
    Id main;
    Id entry_label; ///< main's first block
    Id group_x; ///< WorkgroupId.x, loaded at the top of main
};

/// One module per stage, each exercising that stage's interface.
std::vector<std::uint32_t> BuildVertexModule();   ///< full-screen triangle from VertexIndex
std::vector<std::uint32_t> BuildFragmentModule(float r, float g, float b, float a,
                                               bool demote_left_half = false);
std::vector<std::uint32_t> BuildComputeModule();
std::vector<std::uint32_t> BuildGeometryModule();
std::vector<std::uint32_t> BuildTessControlModule();
std::vector<std::uint32_t> BuildTessEvalModule();

/// out[0] = sum of in[1 .. in[0]], written as a loop whose header carries two
/// deferred phis; their incoming edges are recorded against the body's label
/// and remapped to the continue block's label when patched.
std::vector<std::uint32_t> BuildLoopSumModule();

} // namespace ks::test

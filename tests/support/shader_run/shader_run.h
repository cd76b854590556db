#pragma once

// Runs GCN compute code through the whole shader path and on the device:
// assemble (llvm-mc), Shader::TranslateProgram, ResolveDirectReads, the
// SPIR-V back end's EmitSPIRV, spirv-val, then a compute pipeline whose
// bindings follow the back end's numbering of the Info's buffer records.
//
//   GuestArena memory;
//   const u64 in = memory.Place(std::span{values});
//   ShaderRunJob job{.source = "buffer_load_dword v1, v0, s[0:3], 0 idxen\n...",
//                    .user_data = {...V# words...}};
//   auto shader = RunShader(gpu, memory, job);   // results back in `memory`
//
// Guest buffers: each descriptor is rebuilt with GetSharp; its bytes (base,
// num_records x stride, or num_records bytes without a stride) are copied
// from the arena into a host buffer bound at the 64-byte boundary below the
// base, the remainder travelling as the buffer's push-data offset, and
// copied back after the dispatch when the shader writes the buffer. A null
// descriptor binds 16 zero bytes. The flattened user data is bound as
// "srt_flatbuf". Code is placed in the arena too (the program's base). The
// global data share is the job's words; shared memory moved into storage
// gets one zeroed slice per workgroup.
//
// Guest images: each T# is rebuilt with GetSharp and read as a linear image
// (pitch = width, layers one after another) from the arena into a device
// image of the Vulkan format the guest format list gives (sampled images
// with the T#'s destination selects as the view swizzle), bound after the
// buffers; storage images are copied back after the dispatch. Each sampler
// record binds a nearest, clamped sampler after the images.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/pools.h"
#include "gpu/shader_recompiler/ir/program.h"
#include "gpu/shader_recompiler/profile.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "shader_run/guest_arena.h"

namespace ks::test {

class DeviceImage;
class GpuDevice;
class HostBuffer;
class NearestSampler;

struct ShaderRunJob {
    std::string_view source{};
    /// Machine code to run instead of assembling `source`.
    std::span<const std::uint32_t> code{};
    std::array<std::uint32_t, 16> user_data{};
    std::array<std::uint32_t, 3> workgroup_size{8, 1, 1};
    std::array<std::uint32_t, 3> groups{1, 1, 1};
    /// The device profile to translate for; lavapipe's when empty.
    std::optional<Shader::Profile> profile{};
    /// User SGPRs loaded from `user_data` (the RSRC2 field).
    std::uint32_t user_sgprs = 16;
    /// The workgroup's x id in the SGPR after the user data (s16).
    bool workgroup_id_x = false;
    /// Workgroup ids in the SGPRs after the user data, one per dimension
    /// enabled, in x, y, z order (x also with `workgroup_id_x`).
    std::array<bool, 3> workgroup_id{};
    /// The wave's place in its group (TG_SIZE) in the SGPR after the
    /// workgroup ids.
    bool wave_in_group = false;
    /// LDS per workgroup (rounded up to the register field's 512-byte unit).
    std::uint32_t lds_bytes = 0;
    /// Contents of the global data share (bound when the shader uses it,
    /// read back after the dispatch); 64 KiB of zeros when null.
    std::vector<std::uint32_t>* gds = nullptr;
};

/// One shader through the pipeline; `program` is empty when translation failed.
struct TranslatedShader {
    std::uint32_t lds_bytes = 0; ///< LDS per workgroup as the guest declared it
    std::vector<std::uint32_t>* gds = nullptr;
    std::unique_ptr<Shader::Info> info;
    Shader::RuntimeInfo runtime_info{};
    Shader::Profile profile{};
    std::unique_ptr<Shader::Pools> pools;
    std::optional<Shader::IR::Program> program;
    std::vector<std::uint32_t> spirv;
    std::uint64_t code_address = 0;
};

/// Assembles the source into the arena and translates it as a compute shader
/// with 16 user-data registers.
std::unique_ptr<TranslatedShader> TranslateCompute(GuestArena& memory, const ShaderRunJob& job);

/// The back end's module of a translated shader; throws std::invalid_argument
/// with the validator's text when spirv-val rejects it.
void EmitModule(TranslatedShader& shader);

enum class BindingKind : std::uint8_t { Storage, Uniform };

/// An image bound after the buffers, sampled or storage.
struct ImageBinding {
    const DeviceImage* image = nullptr;
    bool storage = false;
};

/// One dispatch of a SPIR-V module: buffer i at binding i of set 0 as a
/// buffer of kinds[i], then the images and the samplers, the push data (none
/// when empty).
void DispatchModule(GpuDevice& gpu, std::span<const std::uint32_t> spirv,
                    std::span<HostBuffer* const> buffers, std::span<const BindingKind> kinds,
                    std::span<const std::byte> push_data, std::array<std::uint32_t, 3> groups,
                    std::span<const ImageBinding> images = {},
                    std::span<NearestSampler* const> samplers = {});

/// Binds, dispatches and copies written buffers back into the arena.
void Dispatch(GpuDevice& gpu, GuestArena& memory, const TranslatedShader& shader,
              std::array<std::uint32_t, 3> groups);

/// All of the above; throws std::runtime_error when translation fails.
std::unique_ptr<TranslatedShader> RunShader(GpuDevice& gpu, GuestArena& memory,
                                            const ShaderRunJob& job);

} // namespace ks::test

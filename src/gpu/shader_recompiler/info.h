// Shader::Info: one guest shader as the recompiler sees it. The pipeline
// cache creates it from the stage, the captured user data and the program
// hash; translation and the passes fill it; the back end, the pipeline cache
// and the rasterizer read it to define and bind resources.
//
// Descriptors are not copied into the record: each resource says how to
// rebuild its descriptor from the flattened user data (SharpFetch), and the
// GetSharp operations do it, substituting the null buffer or null image for
// anything that is not a valid descriptor.
//
// The first part (InfoPersistent) is plain and pointer-free: the shader store
// keeps it byte for byte (Serialize / Deserialize, which checks everything it
// restores).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "gpu/shader_recompiler/bounded_array.h"
#include "gpu/shader_recompiler/copy_shader_data.h"
#include "gpu/shader_recompiler/guest_memory_reader.h"
#include "gpu/shader_recompiler/ir/attribute.h"
#include "gpu/shader_recompiler/ir/type.h"
#include "gpu/shader_recompiler/persistent_srt_info.h"
#include "gpu/shader_recompiler/runtime_info.h"
#include "gpu/shim/types.h"
#include "gpu/video_core/amdgpu/resource.h"

namespace Shader {

inline constexpr u16 NO_UD_INDEX = 0xFFFF;

enum class SharpFetchKind : u8 {
    /// The descriptor lies whole in consecutive user-data words from indices[0].
    Direct = 0,
    /// Each dword is a constant or a user-data word (mask bit set).
    Assembled = 1,
    /// No descriptor can be built.
    None = 2,
};

/// How to rebuild an N-dword descriptor from the flattened user data.
template <size_t N>
struct SharpFetch {
    static constexpr size_t NUM_DWORDS = N;

    SharpFetchKind kind = SharpFetchKind::None;
    std::array<u32, N> constants{};
    std::array<u16, N> indices{};
    u8 mask = 0;

    /// Fills `out` from `user_data`; false (with `out` untouched) for kind None
    /// or when a word it names lies outside `user_data`.
    bool Fetch(std::span<const u32> user_data, std::span<u32, N> out) const;

    /// True when every dword comes from consecutive user-data words.
    bool IsConsecutive() const;
};

enum class BufferType : u8 {
    Guest = 0,
    Flatbuf = 1,
    BdaPagetable = 2,
    FaultBuffer = 3,
    GdsBuffer = 4,
    SharedMemory = 5,
    ClipPlanes = 6,
};
inline constexpr u8 MAX_BUFFER_TYPE = 6;

/// How GetSharp adjusts a rebuilt buffer descriptor.
enum class BufferAdjust : u8 {
    None = 0,
    /// dword 1 |= adjust_value.
    OrDword1 = 1,
    /// base address += the program's guest address, modulo 2^40.
    AddProgramBase = 2,
    /// stride cleared, record count shifted left by adjust_shift.
    ClearStride = 3,
};

/// How GetSharp adjusts a rebuilt sampler descriptor.
enum class SamplerFixup : u8 {
    None = 0,
    /// Anisotropy ratio cleared unless a user-data word's bits 12-19 say otherwise.
    AnisoFromUserData = 5,
    ClearClamp = 6,
    ClampLastTexelXY = 7,
    ClearAniso = 8,
};

struct Info;

struct BufferResource {
    SharpFetch<4> sharp;
    bool direct = false;
    IR::Type used_types = IR::Type::Void;
    BufferType buffer_type = BufferType::Guest;
    bool is_written = false;
    bool is_formatted = false;
    BufferAdjust adjust = BufferAdjust::None;
    u32 adjust_value = 0;
    u32 adjust_shift = 0;

    AmdGpu::Buffer GetSharp(const Info& info) const;
};

enum class StorageMipKind : u16 {
    None = 0,
    /// The mip level of a store varies.
    Dynamic = 1,
    /// The mip level of every store is storage_mip_level.
    Constant = 2,
};

struct ImageResource {
    /// bound_type of a cube image bound as a 2D array.
    static constexpr u32 BOUND_CUBE_AS_ARRAY = 4;

    SharpFetch<8> sharp;
    bool direct = false;
    bool is_depth = false;
    bool has_storage_format = false;
    bool is_array = false;
    bool is_storage = false;
    bool is_r128 = false;
    u8 storage_mip_level = 0;
    StorageMipKind storage_mip_kind = StorageMipKind::None;
    u32 bound_type = 0;

    /// SharpFetch::Fetch for images: only the first 4 dwords of a 128-bit one.
    bool Fetch(std::span<const u32> user_data, AmdGpu::Image& out) const;
    AmdGpu::Image GetSharp(const Info& info) const;
};

struct SamplerResource {
    SharpFetch<4> sharp;
    bool direct = false;
    SamplerFixup fixup = SamplerFixup::None;
    u16 fixup_ud_index = NO_UD_INDEX;
    bool is_depth = false;

    AmdGpu::Sampler GetSharp(const Info& info) const;
};

/// The push-constant block shared by the rasterizer and the back end.
struct PushData {
    static constexpr u32 NUM_BUFFER_BINDINGS = 56;

    f32 xoffset = 0;
    f32 yoffset = 0;
    f32 xscale = 0;
    f32 yscale = 0;
    /// Byte offset of each buffer binding's data within its bound range.
    std::array<u8, NUM_BUFFER_BINDINGS> buf_offsets{};

    void AddOffset(u32 binding, u32 offset);
};

/// The guest's block of tessellation constants.
struct TessellationDataConstantBuffer {
    u32 ls_stride;       // input control-point stride in bytes
    u32 hs_cp_stride;    // output control-point stride in bytes
    u32 hs_output_base_term;
    u32 hs_output_base;  // the hull output-region field
    u32 unused_4;
    u32 patch_const_base;
    u32 unused_6;
    u32 unused_7;
    u32 unused_8;
};
static_assert(sizeof(TessellationDataConstantBuffer) == 9 * 4);

/// The plain part of Info that the shader store keeps byte for byte.
struct InfoPersistent {
    static constexpr size_t MAX_BUFFERS = 56;
    static constexpr size_t MAX_IMAGES = 64;
    static constexpr size_t MAX_SAMPLERS = 16;
    static constexpr size_t MAX_SHARP_LOCATIONS = 8;
    /// tess_consts_ptr_base when the descriptor lies in the user-data registers.
    static constexpr u32 TESS_CONSTS_IN_USER_DATA = 104;

    BoundedArray<BufferResource, MAX_BUFFERS> buffers;
    BoundedArray<ImageResource, MAX_IMAGES> images;
    BoundedArray<SamplerResource, MAX_SAMPLERS> samplers;
    BoundedArray<u16, MAX_SHARP_LOCATIONS> sharp_locations;
    u32 fetch_shader_sgpr = 0;
    u32 extra_shared_memory = 0;
    u64 pgm_hash = 0;
    s32 tess_consts_dword_offset = -1;
    u32 tess_consts_ptr_base = TESS_CONSTS_IN_USER_DATA;
    HwStage stage = HwStage::Vertex;
    SwStage l_stage = SwStage::Vertex;
    u8 mrt_mask = 0;
    bool has_fetch_shader = false;
    bool has_bitwise_xor = false;
    bool uses_dma = false;
};
static_assert(std::is_trivially_copyable_v<InfoPersistent>);

struct InterpolationInfo {
    u8 mode = 0;
    u8 sampling = 0;
};

struct Info : InfoPersistent {
    static constexpr size_t NUM_USER_DATA = 16;
    static constexpr size_t NUM_ATTRIBUTES = 101;

    /// A record as the pipeline cache creates it before translation.
    Info(HwStage stage, SwStage l_stage, u64 pgm_hash, u64 pgm_base,
         std::span<const u32> user_data);

    Info(const Info&) = delete;
    Info& operator=(const Info&) = delete;

    /// The 16 user-data registers captured for this shader.
    std::span<const u32> user_data;
    /// The registers followed by the words gathered from extended user data.
    std::vector<u32> flattened_ud_buf;
    /// The words descriptors are rebuilt from (a view of flattened_ud_buf).
    std::span<const u32> flattened_ud_data;
    PersistentSrtInfo srt_info{};
    /// What the gather routine loads (srt_walker/walk_description.h); its
    /// walker_func_size bytes are what the shader store keeps.
    std::vector<u8> walker_description;
    /// Length of the routine's code (for dumps).
    u64 walker_code_size = 0;
    std::array<u8, NUM_ATTRIBUTES> loads{};
    std::array<u8, NUM_ATTRIBUTES> stores{};
    u32 dma_types = 0;
    CopyShaderData copy_shader_data;
    u32 patch_mask = 0;
    u64 pgm_base = 0;

    bool has_image_write = false;
    bool has_discard = false;
    bool has_image_gather = false;
    bool has_image_query = false;
    bool has_flattened_ud_buf = false;
    bool uses_buffer_atomic_float_min_max = false;
    bool uses_image_atomic_float_min_max = false;
    bool uses_lane_id = false;
    bool uses_clock = false;
    bool uses_group_quad = false;
    bool uses_group_shuffle = false;
    bool uses_group_lane_ops = false;
    IR::Type shared_types = IR::Type::Void;
    bool uses_fp16 = false;
    bool uses_fp64 = false;
    bool uses_pack_10_11_11 = false;
    bool uses_unpack_10_11_11 = false;
    bool uses_buffer_int64_atomics = false;
    bool uses_shared_int64_atomics = false;
    bool stores_tess_level_outer = false;
    bool stores_tess_level_inner = false;

    bool translation_failed = false;
    std::array<InterpolationInfo, 32> input_interpolation{};
    /// Guest memory that fetch subroutines and the descriptors behind
    /// user-data pointers are read through; without it such reads fail.
    const GuestMemoryReader* guest_memory = nullptr;

    /// Points flattened_ud_data at flattened_ud_buf again after it changed.
    void RefreshFlatView() {
        flattened_ud_data = flattened_ud_buf;
    }

    /// Makes the gather routine of `description` for srt_info's flattened
    /// size and records it (walker_func, walker_func_size). False, with no
    /// routine and the flattened size back at 16, when the description is
    /// rejected or the code buffer is full.
    bool InstallWalker(std::vector<u8> description);

    /// Rebuilds the flattened user data from the current user_data: the
    /// registers, then the words the gather routine loads. Without a routine
    /// the flattened data is the registers themselves.
    void RefreshFlatBuf();

    /// Deserialize, then the stored gather routine made again from its
    /// description; false (one log line) when either is rejected: the stored
    /// shader is to be dropped.
    bool Restore(std::span<const u8> data);

    /// Appends the stored form with the record's own routine description.
    void Serialize(std::vector<u8>& out) const {
        Serialize(out, walker_description);
    }

    /// User-data register `index` (a programming error past the 16).
    u32 ReadUdReg(u32 index) const;

    /// Sets or clears the direct flag of every resource record.
    void ResolveDirectReads();

    /// Reads the tessellation constants through the user data and guest memory;
    /// false when the descriptor or the constants cannot be read. The location
    /// must have been found (tess_consts_dword_offset not negative).
    /// Reads out.size() words of a descriptor at `dword_offset` of a table:
    /// the user data itself for TESS_CONSTS_IN_USER_DATA, else the table at the
    /// 48-bit address in user-data registers (table_register, table_register
    /// + 1). False when a register or a byte of the range cannot be read.
    bool ReadDescriptorWords(u32 table_register, u32 dword_offset, const GuestMemoryReader* memory,
                             std::span<u32> out) const;

    bool ReadTessConstantBuffer(const GuestMemoryReader& memory,
                                TessellationDataConstantBuffer& out) const;

    /// Appends the stored form: the persistent part, the flattened user data
    /// (count, words), the gather routine's header and `walker_code`, which
    /// must be walker_func_size bytes.
    void Serialize(std::vector<u8>& out, std::span<const u8> walker_code) const;

    /// Restores the stored form. Every count, enumeration, user-data index and
    /// stored size is checked; a damaged entry is rejected (false, one log
    /// line, the record unchanged). On success the flat view is refreshed,
    /// the direct flags resolved, walker_func cleared (the caller registers
    /// the routine) and `walker_code` set to the routine's stored bytes.
    bool Deserialize(std::span<const u8> data, std::span<const u8>* walker_code = nullptr);
};

} // namespace Shader

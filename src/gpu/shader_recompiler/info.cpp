/*
 * Rebuilds buffer, image and sampler descriptors from a shader's flattened user data and keeps
 * that data current. ResolveDirectReads marks the resources whose words form one plain run, and
 * each GetSharp then copies that run; otherwise it goes through SharpFetch and applies the
 * adjustments. Everything reads through the view flattened_ud_data, so it has to be set again
 * whenever flattened_ud_buf is reassigned. A stored record comes back through Restore, which needs
 * Deserialize to succeed before InstallWalker makes the gather routine; RefreshFlatBuf then runs
 * that routine over the current registers.
 */
#include "gpu/shader_recompiler/info.h"

#include <algorithm>
#include <cstring>

#include "gpu/shader_recompiler/fault_injection.h"
#include "gpu/shader_recompiler/srt_walker/srt_walker.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/log.h"

namespace Shader {

template <size_t N>
bool SharpFetch<N>::Fetch(std::span<const u32> user_data, std::span<u32, N> out) const {
    // Words are gathered here first, so a failure halfway through an assembled descriptor leaves
    // `out` as it was.
    std::array<u32, N> words{};
    switch (kind) {
    case SharpFetchKind::Direct: {
        const size_t first = indices[0];
        // With 16 words of user data and N = 8, a start of 8 still fits and a start of 9 fails.
        if (first == NO_UD_INDEX || first + N > user_data.size()) {
            return false;
        }
        std::copy_n(user_data.begin() + first, N, words.begin());
        break;
    }
    case SharpFetchKind::Assembled:
        for (size_t k = 0; k < N; ++k) {
            if ((mask >> k & 1) == 0) {
                words[k] = constants[k];
            } else if (indices[k] < user_data.size()) {
                words[k] = user_data[indices[k]];
            } else {
                return false;
            }
        }
        break;
    default:
        return false;
    }
    std::ranges::copy(words, out.begin());
    return true;
}

// A Direct recipe passes only if its mask and all its indices are filled in too, although Fetch
// reads just indices[0] for that kind.
template <size_t N>
bool SharpFetch<N>::IsConsecutive() const {
    constexpr u32 ALL = (1u << N) - 1;
    if (kind == SharpFetchKind::None || mask != ALL) {
        return false;
    }
    const u32 first = indices[0];
    // Keeps the run clear of the NO_UD_INDEX marker: for N = 4 the highest accepted start is
    // 0xFFFA. The sum is 32 bits wide, so it does not wrap.
    if (first + N >= NO_UD_INDEX) {
        return false;
    }
    for (size_t k = 1; k < N; ++k) {
        if (indices[k] != first + k) {
            return false;
        }
    }
    return true;
}

// The member templates are defined in this source file, so other files can link only against the
// sizes instantiated here.
template struct SharpFetch<4>;
template struct SharpFetch<8>;

namespace {

/// Copies N words of `data` from `first`; false when they are not all there.
template <size_t N>
bool CopyDirect(std::span<const u32> data, u16 first, std::array<u32, N>& out) {
    if (size_t{first} + N > data.size()) {
        return false;
    }
    std::copy_n(data.begin() + first, N, out.begin());
    return true;
}

} // namespace

// The direct path skips the recipe's kind and mask; ResolveDirectReads sets the flag only where no
// adjustment is due, so the switch then has nothing to do.
AmdGpu::Buffer BufferResource::GetSharp(const Info& info) const {
    AmdGpu::Buffer buffer{};
    const bool fetched = direct ? CopyDirect(info.flattened_ud_data, sharp.indices[0], buffer.words)
                                : sharp.Fetch(info.flattened_ud_data, buffer.words);
    if (!fetched) {
        return AmdGpu::Buffer::Null();
    }
    switch (adjust) {
    case BufferAdjust::None:
        break;
    case BufferAdjust::OrDword1:
        buffer.words[1] |= adjust_value;
        break;
    case BufferAdjust::AddProgramBase:
        buffer.SetBaseAddress((buffer.BaseAddress() + info.pgm_base) & AmdGpu::BASE_ADDRESS_MASK);
        break;
    case BufferAdjust::ClearStride:
        buffer.SetStride(0);
        // The modulo keeps the shift count below 32, since shifting a 32-bit word by 32 or more is
        // undefined.
        buffer.words[2] <<= adjust_shift % 32;
        break;
    }
    // Rejects a descriptor with either of the top two bits of its last dword set.
    if (buffer.words[3] > 0x3FFFFFFF) {
        return AmdGpu::Buffer::Null();
    }
    return buffer;
}

bool ImageResource::Fetch(std::span<const u32> user_data, AmdGpu::Image& out) const {
    if (!is_r128) {
        return sharp.Fetch(user_data, out.words);
    }
    // A 128-bit descriptor: the recipe of its first four dwords, the rest zero.
    SharpFetch<4> half{};
    // The kind carries over unchanged, so a Direct recipe needs only four words in range here
    // instead of eight.
    half.kind = sharp.kind;
    std::copy_n(sharp.constants.begin(), 4, half.constants.begin());
    std::copy_n(sharp.indices.begin(), 4, half.indices.begin());
    half.mask = sharp.mask & 0xF;
    std::array<u32, 4> words{};
    if (!half.Fetch(user_data, words)) {
        return false;
    }
    out = AmdGpu::Image{};
    std::ranges::copy(words, out.words.begin());
    return true;
}

AmdGpu::Image ImageResource::GetSharp(const Info& info) const {
    AmdGpu::Image image{};
    if (direct) {
        if (!CopyDirect(info.flattened_ud_data, sharp.indices[0], image.words)) {
            return AmdGpu::Image::Null(is_depth);
        }
    } else {
        if (!Fetch(info.flattened_ud_data, image)) {
            return AmdGpu::Image::Null(is_depth);
        }
        // Only the recipe path needs this, because a non-zero bound_type keeps `direct` off. The
        // depth field d becomes 6d + 5, which is 6(d + 1) - 1: a field of 0, one cube, becomes 5,
        // six layers. The modulo wraps the result to 13 bits.
        if (bound_type == BOUND_CUBE_AS_ARRAY) {
            image.SetType(static_cast<u32>(AmdGpu::ImageType::Color2DArray));
            image.SetDepthField((image.DepthField() * 6 + 5) % 8192);
        }
    }
    if (!image.IsImageType()) {
        return AmdGpu::Image::Null(is_depth);
    }
    // A depth image is accepted only with 16-bit or 32-bit single-component data; other formats
    // get the depth null image.
    if (is_depth && image.GetDataFmt() != AmdGpu::DataFormat::Format16 &&
        image.GetDataFmt() != AmdGpu::DataFormat::Format32) {
        return AmdGpu::Image::Null(true);
    }
    return image;
}

AmdGpu::Sampler SamplerResource::GetSharp(const Info& info) const {
    AmdGpu::Sampler sampler{};
    if (direct) {
        if (!CopyDirect(info.flattened_ud_data, sharp.indices[0], sampler.words)) {
            sampler = {};
        }
        return sampler;
    }
    // A failed fetch does not return early: the default sampler still goes through the fixup
    // below, unlike on the direct path.
    if (!sharp.Fetch(info.flattened_ud_data, sampler.words)) {
        sampler = {};
    }
    u32& word = sampler.words[0];
    switch (fixup) {
    case SamplerFixup::AnisoFromUserData:
        if (fixup_ud_index < info.flattened_ud_data.size()) {
            const u32 value = (info.flattened_ud_data[fixup_ud_index] >> 8) & 0xFFFF;
            // After the shift by 8, mask 0xFF0 covers bits 12-19 of the source word. If they are
            // all zero, bits 9-11 of the sampler word are cleared; an index out of range leaves
            // the sampler unchanged.
            if ((value & 0xFF0) == 0) {
                word &= ~(0x7u << 9);
            }
        }
        break;
    case SamplerFixup::ClearClamp:
        word &= ~0x1FFu;
        break;
    case SamplerFixup::ClampLastTexelXY:
        // 0x12 is 2 | 2 << 3: the lowest two 3-bit fields become 2 and the third becomes 0.
        word = (word & ~0x1FFu) | 0x12;
        break;
    case SamplerFixup::ClearAniso:
        // 0xFFFF & ~0xF8F1 is 0x070E, so after the shift bits 9-11 and 16-18 are cleared.
        word &= ~(u32{0xFFFF & ~0xF8F1u} << 8);
        break;
    default:
        break;
    }
    return sampler;
}

// Stores the offset instead of summing: a second call for the same binding replaces the first. The
// limit of 256 comes from the one-byte slots.
void PushData::AddOffset(u32 binding, u32 offset) {
    ASSERT(offset < 256 && binding < NUM_BUFFER_BINDINGS);
    buf_offsets[binding] = static_cast<u8>(offset);
}

// `user_data` is a view, so the caller's registers must outlive the record or be replaced before
// the next read.
Info::Info(HwStage stage_, SwStage l_stage_, u64 pgm_hash_, u64 pgm_base_,
           std::span<const u32> user_data_)
    : user_data{user_data_}, pgm_base{pgm_base_} {
    // Zero the persistent part with its padding, so stored bytes depend only on the fields.
    std::memset(static_cast<void*>(static_cast<InfoPersistent*>(this)), 0, sizeof(InfoPersistent));
    // The memset also wiped the default member values, so the persistent fields whose default is
    // not zero are set again here. A new one needs a line here as well.
    tess_consts_dword_offset = -1;
    tess_consts_ptr_base = TESS_CONSTS_IN_USER_DATA;
    stage = stage_;
    l_stage = l_stage_;
    pgm_hash = pgm_hash_;
    flattened_ud_buf.assign(PersistentSrtInfo::USER_DATA_DWORDS, 0);
    std::copy_n(user_data.begin(), std::min(user_data.size(), flattened_ud_buf.size()),
                flattened_ud_buf.begin());
    RefreshFlatView();
}

u32 Info::ReadUdReg(u32 index) const {
    ASSERT_MSG(index < user_data.size(), "User-data register {} past {}", index, user_data.size());
    return user_data[index];
}

// Must run again after a recipe, adjustment, fixup or bound_type changes: the direct paths for
// images and samplers return before any of those are applied.
void Info::ResolveDirectReads() {
    InjectFault(CompileStep::ResolveDirectReads);
    for (BufferResource& buffer : buffers) {
        buffer.direct = buffer.sharp.IsConsecutive() && buffer.adjust == BufferAdjust::None;
    }
    for (ImageResource& image : images) {
        image.direct = image.sharp.IsConsecutive() && !image.is_r128 && image.bound_type == 0;
    }
    for (SamplerResource& sampler : samplers) {
        sampler.direct = sampler.sharp.IsConsecutive() && sampler.fixup == SamplerFixup::None;
    }
}

bool Info::ReadDescriptorWords(u32 table_register, u32 dword_offset,
                               const GuestMemoryReader* memory, std::span<u32> out) const {
    // The value 104 is a marker, not a register number, so it has to be tested before the register
    // range check.
    if (table_register == TESS_CONSTS_IN_USER_DATA) {
        if (u64{dword_offset} + out.size() > user_data.size()) {
            return false;
        }
        std::copy_n(user_data.begin() + dword_offset, out.size(), out.begin());
        return true;
    }
    if (memory == nullptr || u64{table_register} + 2 > user_data.size()) {
        return false;
    }
    // Registers holding 0x00001000 and 0x00010002 give the address 0x000200001000: the high word's
    // upper 16 bits are dropped.
    const u64 table = (u64{user_data[table_register]} | u64{user_data[table_register + 1]} << 32) &
                      ((u64{1} << 48) - 1);
    std::vector<u8> bytes(out.size_bytes());
    if (!memory->Read(table + u64{dword_offset} * 4, bytes)) {
        return false;
    }
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return true;
}

bool Info::ReadTessConstantBuffer(const GuestMemoryReader& memory,
                                  TessellationDataConstantBuffer& out) const {
    // A negative offset would turn into a huge unsigned one in the cast below.
    ASSERT(tess_consts_dword_offset >= 0);
    AmdGpu::Buffer descriptor{};
    // Two dwords are enough, as only the base address is used.
    if (!ReadDescriptorWords(tess_consts_ptr_base, static_cast<u32>(tess_consts_dword_offset),
                             &memory, std::span{descriptor.words}.first(2))) {
        return false;
    }
    std::array<u8, sizeof(TessellationDataConstantBuffer)> bytes{};
    if (!memory.Read(descriptor.BaseAddress(), bytes)) {
        return false;
    }
    std::memcpy(&out, bytes.data(), bytes.size());
    return true;
}

} // namespace Shader

namespace Shader {

bool Info::InstallWalker(std::vector<u8> description) {
    // The flattened size must already be in srt_info, since the routine is made for it.
    const auto routine = Srt::RegisterWalkerCode(description, srt_info.flattened_bufsize_dw);
    if (!routine) {
        srt_info = PersistentSrtInfo{};
        walker_description.clear();
        walker_code_size = 0;
        return false;
    }
    srt_info.walker_func = routine->address;
    // This is the size of the description, not of the generated code, because the description is
    // what gets stored. It is read before the move below empties the vector.
    srt_info.walker_func_size = description.size();
    walker_code_size = routine->code_size;
    walker_description = std::move(description);
    return true;
}

void Info::RefreshFlatBuf() {
    // Here the view points at the caller's registers themselves, not at flattened_ud_buf.
    if (srt_info.walker_func == 0) {
        flattened_ud_data = user_data;
        return;
    }
    // Clearing first keeps words from an earlier run out of the result. The flattened size has to
    // be at least USER_DATA_DWORDS, as the copy below is not bounded by it.
    flattened_ud_buf.assign(srt_info.flattened_bufsize_dw, 0);
    std::copy_n(user_data.begin(),
                std::min<size_t>(user_data.size(), PersistentSrtInfo::USER_DATA_DWORDS),
                flattened_ud_buf.begin());
    // The registers are read from the copy: the routine always finds 16 words there.
    Srt::RunWalker(srt_info.walker_func, flattened_ud_buf.data(), flattened_ud_buf.data());
    RefreshFlatView();
}

bool Info::Restore(std::span<const u8> data) {
    std::span<const u8> description;
    if (!Deserialize(data, &description)) {
        return false;
    }
    // A record without a gather routine is valid: Deserialize has left walker_func at zero, so
    // RefreshFlatBuf will use the registers alone.
    if (description.empty()) {
        walker_description.clear();
        return true;
    }
    // `description` is a view of the stored bytes, so it is copied into a vector the record can
    // own. By now Deserialize has already overwritten the record, so a failure here does not bring
    // its former contents back.
    if (!InstallWalker({description.begin(), description.end()})) {
        LOG_ERROR(Render_Recompiler, "Stored shader record {:#x} rejected: bad gather routine",
                  pgm_hash);
        return false;
    }
    return true;
}

} // namespace Shader

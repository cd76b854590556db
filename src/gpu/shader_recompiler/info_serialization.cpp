// The stored form of Info: the persistent part byte for byte, the flattened
// user data as a 64-bit count and its words, the gather routine's 24-byte
// header and the routine's code. Everything restored is checked before it is
// used: a damaged or foreign entry is rejected, never trusted.

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shim/log.h"

namespace Shader {

namespace {

// Copies the value's own bytes, padding and host byte order included, so T has to be trivially
// copyable, and writer and reader must agree on its layout.
template <typename T>
void Append(std::vector<u8>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const u8*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

/// A cursor over the stored bytes that never reads past them.
class Reader {
public:
    explicit Reader(std::span<const u8> data_) : data{data_} {}

    // A request that does not fit gives an empty span and leaves the position where it was. Asking
    // for zero bytes gives an empty span too, so callers tell failure by comparing the size they
    // got with the size they wanted.
    std::span<const u8> Take(size_t size) {
        // The position never exceeds the data size, so this subtraction cannot wrap; adding a huge
        // stored size to the position could.
        if (size > data.size() - position) {
            return {};
        }
        const auto result = data.subspan(position, size);
        position += size;
        return result;
    }
    template <typename T>
    bool Read(T& out) {
        const auto bytes = Take(sizeof(T));
        if (bytes.size() != sizeof(T)) {
            return false;
        }
        // The stored bytes have no alignment guarantee, so the value is copied out instead of
        // being read through a cast pointer.
        std::memcpy(&out, bytes.data(), sizeof(T));
        return true;
    }
    size_t Remaining() const {
        return data.size() - position;
    }

private:
    std::span<const u8> data;
    size_t position = 0;
};

// Every bool of the persistent part must hold 0 or 1 before the bytes are
// taken as the record: any other byte is not a bool value.
bool BoolsValid(std::span<const u8> raw) {
    // Works on raw bytes because reading a bool object that holds, say, 2 is undefined behaviour.
    // The caller must pass a full InfoPersistent, as the offsets are not bounds-checked here.
    const auto is_bool = [&](size_t offset) { return raw[offset] <= 1; };
    const auto array_base = [](size_t array_offset, size_t items_offset, size_t index,
                               size_t stride) { return array_offset + items_offset + index * stride; };
    // Walks the whole capacity, since the stored count has not been checked yet; a bad byte in a
    // slot past the count therefore rejects the record as well.
    for (size_t i = 0; i < InfoPersistent::MAX_BUFFERS; ++i) {
        const size_t base = array_base(offsetof(InfoPersistent, buffers),
                                       offsetof(decltype(InfoPersistent::buffers), items), i,
                                       sizeof(BufferResource));
        if (!is_bool(base + offsetof(BufferResource, direct)) ||
            !is_bool(base + offsetof(BufferResource, is_written)) ||
            !is_bool(base + offsetof(BufferResource, is_formatted))) {
            return false;
        }
    }
    for (size_t i = 0; i < InfoPersistent::MAX_IMAGES; ++i) {
        const size_t base = array_base(offsetof(InfoPersistent, images),
                                       offsetof(decltype(InfoPersistent::images), items), i,
                                       sizeof(ImageResource));
        for (const size_t field :
             {offsetof(ImageResource, direct), offsetof(ImageResource, is_depth),
              offsetof(ImageResource, has_storage_format), offsetof(ImageResource, is_array),
              offsetof(ImageResource, is_storage), offsetof(ImageResource, is_r128)}) {
            if (!is_bool(base + field)) {
                return false;
            }
        }
    }
    for (size_t i = 0; i < InfoPersistent::MAX_SAMPLERS; ++i) {
        const size_t base = array_base(offsetof(InfoPersistent, samplers),
                                       offsetof(decltype(InfoPersistent::samplers), items), i,
                                       sizeof(SamplerResource));
        if (!is_bool(base + offsetof(SamplerResource, direct)) ||
            !is_bool(base + offsetof(SamplerResource, is_depth))) {
            return false;
        }
    }
    return is_bool(offsetof(InfoPersistent, has_fetch_shader)) &&
           is_bool(offsetof(InfoPersistent, has_bitwise_xor)) &&
           is_bool(offsetof(InfoPersistent, uses_dma));
}

template <size_t N>
const char* CheckSharp(const SharpFetch<N>& sharp, size_t flat_size) {
    if (static_cast<u8>(sharp.kind) > static_cast<u8>(SharpFetchKind::None)) {
        return "fetch kind out of range";
    }
    for (const u16 index : sharp.indices) {
        if (index != NO_UD_INDEX && index >= flat_size) {
            return "user-data index past the flattened user data";
        }
    }
    // A direct descriptor occupies N consecutive words from its first index, so a valid start is
    // not enough: with N = 8, start 10 and 16 words, 10 + 8 = 18 exceeds 16 and is refused. N is a
    // size_t, so the sum does not wrap at 16 bits.
    if (sharp.kind == SharpFetchKind::Direct &&
        (sharp.indices[0] == NO_UD_INDEX || sharp.indices[0] + N > flat_size)) {
        return "direct descriptor past the flattened user data";
    }
    return nullptr;
}

/// Why the restored persistent part cannot be used, or null when it can.
const char* CheckPersistent(const InfoPersistent& p, size_t flat_size) {
    // Counts come first because later steps rely on them: ClearUnused, for one, subtracts the size
    // from the capacity, which would wrap for a count past it.
    if (p.buffers.count > InfoPersistent::MAX_BUFFERS ||
        p.images.count > InfoPersistent::MAX_IMAGES ||
        p.samplers.count > InfoPersistent::MAX_SAMPLERS ||
        p.sharp_locations.count > InfoPersistent::MAX_SHARP_LOCATIONS) {
        return "resource count past its capacity";
    }
    if (static_cast<u32>(p.stage) >= NUM_HW_STAGES || static_cast<u32>(p.l_stage) >= NUM_SW_STAGES) {
        return "stage out of range";
    }
    for (const BufferResource& buffer : p.buffers) {
        if (const char* error = CheckSharp(buffer.sharp, flat_size)) {
            return error;
        }
        if (static_cast<u8>(buffer.buffer_type) > MAX_BUFFER_TYPE) {
            return "buffer type out of range";
        }
        if (static_cast<u8>(buffer.adjust) > static_cast<u8>(BufferAdjust::ClearStride)) {
            return "buffer adjustment out of range";
        }
    }
    for (const ImageResource& image : p.images) {
        if (const char* error = CheckSharp(image.sharp, flat_size)) {
            return error;
        }
        if (static_cast<u16>(image.storage_mip_kind) > static_cast<u16>(StorageMipKind::Constant)) {
            return "storage mip kind out of range";
        }
    }
    for (const SamplerResource& sampler : p.samplers) {
        if (const char* error = CheckSharp(sampler.sharp, flat_size)) {
            return error;
        }
        const u8 fixup = static_cast<u8>(sampler.fixup);
        // Zero passes by itself; a nonzero value must lie between these two enumerators, both
        // included.
        if (fixup != 0 && (fixup < static_cast<u8>(SamplerFixup::AnisoFromUserData) ||
                           fixup > static_cast<u8>(SamplerFixup::ClearAniso))) {
            return "sampler fixup out of range";
        }
        if (sampler.fixup_ud_index != NO_UD_INDEX && sampler.fixup_ud_index >= flat_size) {
            return "sampler fixup index past the flattened user data";
        }
    }
    // No sentinel is exempted here, unlike in the index checks above, so with empty user data a
    // single stored location is enough to reject the record.
    for (const u16 location : p.sharp_locations) {
        if (location >= flat_size) {
            return "descriptor location past the flattened user data";
        }
    }
    return nullptr;
}

/// Zeroes the slots past a count, as a new record has them, so nothing stored
/// there outlives the restore.
template <typename T, size_t N>
void ClearUnused(BoundedArray<T, N>& array) {
    // Needs a size no larger than N. With 8 slots and 3 in use, it zeroes 5 elements starting at
    // index 3; a full array gives a length of zero.
    std::memset(static_cast<void*>(array.items.data() + array.size()), 0,
                (N - array.size()) * sizeof(T));
}

void ClearUnused(InfoPersistent& p) {
    ClearUnused(p.buffers);
    ClearUnused(p.images);
    ClearUnused(p.samplers);
    ClearUnused(p.sharp_locations);
}

bool Reject(u64 pgm_hash, const char* reason) {
    LOG_ERROR(Render_Recompiler, "Stored shader record {:#x} rejected: {}", pgm_hash, reason);
    return false;
}

} // namespace

// The code goes last and without a length of its own: Deserialize requires exactly
// walker_func_size bytes to remain after the header, hence the assertion. The header's
// flattened_bufsize_dw must likewise equal the number of words, or the entry is refused on
// restore.
void Info::Serialize(std::vector<u8>& out, std::span<const u8> walker_code) const {
    ASSERT_MSG(walker_code.size() == srt_info.walker_func_size,
               "Gather routine of {} bytes stored as {} bytes", srt_info.walker_func_size,
               walker_code.size());
    Append(out, static_cast<const InfoPersistent&>(*this));
    Append(out, static_cast<u64>(flattened_ud_buf.size()));
    for (const u32 word : flattened_ud_buf) {
        Append(out, word);
    }
    PersistentSrtInfo header = srt_info;
    header.walker_func = 0; // an address of this process means nothing to the next one
    Append(out, header);
    out.insert(out.end(), walker_code.begin(), walker_code.end());
}

// Parses into locals and changes this object only after the last check, so a rejected entry leaves
// it and the caller's span untouched. On success the span points into the input and is valid only
// as long as those bytes are; pass null when the code is not needed.
bool Info::Deserialize(std::span<const u8> data, std::span<const u8>* walker_code) {
    Reader reader{data};
    const auto raw = reader.Take(sizeof(InfoPersistent));
    if (raw.size() != sizeof(InfoPersistent)) {
        // No record has been read at this point, so the log names the hash this object already
        // holds; later rejections use the stored one.
        return Reject(pgm_hash, "truncated record");
    }
    if (!BoolsValid(raw)) {
        return Reject(pgm_hash, "flag byte out of range");
    }
    auto restored = std::make_unique<InfoPersistent>();
    std::memcpy(static_cast<void*>(restored.get()), raw.data(), raw.size());

    u64 flat_count = 0;
    // Dividing avoids overflow: a count of 2^62 times 4 bytes would wrap to 0 and pass. The check
    // also bounds the allocation below by the size of the entry and guarantees that the Take for
    // the words succeeds.
    if (!reader.Read(flat_count) || flat_count > reader.Remaining() / sizeof(u32)) {
        return Reject(restored->pgm_hash, "truncated flattened user data");
    }
    std::vector<u32> flat(static_cast<size_t>(flat_count));
    if (!flat.empty()) {
        std::memcpy(flat.data(), reader.Take(flat.size() * sizeof(u32)).data(),
                    flat.size() * sizeof(u32));
    }

    PersistentSrtInfo header{};
    if (!reader.Read(header)) {
        return Reject(restored->pgm_hash, "truncated gather routine header");
    }
    if (header.flattened_bufsize_dw != flat_count) {
        return Reject(restored->pgm_hash, "flattened user-data size disagrees with its words");
    }
    // Tests for equality, not just for enough bytes, so anything left over after the routine
    // rejects the entry too.
    if (header.walker_func_size != reader.Remaining()) {
        return Reject(restored->pgm_hash, "gather routine size disagrees with the stored bytes");
    }
    const auto code = reader.Take(static_cast<size_t>(header.walker_func_size));
    if (const char* error = CheckPersistent(*restored, flat.size())) {
        return Reject(restored->pgm_hash, error);
    }

    ClearUnused(*restored);
    static_cast<InfoPersistent&>(*this) = *restored;
    flattened_ud_buf = std::move(flat);
    // Has to follow the move, because the buffer has just been replaced.
    RefreshFlatView();
    srt_info = header;
    srt_info.walker_func = 0;
    if (walker_code != nullptr) {
        *walker_code = code;
    }
    // Runs last, once the record, the words and the header are all in place.
    ResolveDirectReads();
    return true;
}

} // namespace Shader

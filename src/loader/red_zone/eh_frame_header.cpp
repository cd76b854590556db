/*
 * Finds and reads the exception-frame lookup header of an image in memory. FindEhFrameHdr scans
 * for a fixed byte pattern and lets DecodeEHHdr confirm each candidate; DecodeEHHdrTable then
 * takes the decoded header and lists the function starts. Both decoders read their values through
 * getEncodedP, which moves a cursor forward and checks each read against an end address. Malformed
 * data gives an empty optional, while unsupported pointer encodings stop the process.
 */
#include "loader/red_zone/eh_frame_header.h"

#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "runtime/registry/runtime_stop.h"

namespace ks::loader::red_zone::Dwarf {
namespace {

// Pointer encodings: low nibble the value format, bits 4..6 the application.
enum : uint8_t {
    DW_EH_PE_absptr = 0x00,
    DW_EH_PE_uleb128 = 0x01,
    DW_EH_PE_udata2 = 0x02,
    DW_EH_PE_udata4 = 0x03,
    DW_EH_PE_udata8 = 0x04,
    DW_EH_PE_sleb128 = 0x09,
    DW_EH_PE_sdata2 = 0x0A,
    DW_EH_PE_sdata4 = 0x0B,
    DW_EH_PE_sdata8 = 0x0C,
    DW_EH_PE_pcrel = 0x10,
    DW_EH_PE_textrel = 0x20,
    DW_EH_PE_datarel = 0x30,
    DW_EH_PE_funcrel = 0x40,
    DW_EH_PE_aligned = 0x50,
    DW_EH_PE_indirect = 0x80,
    DW_EH_PE_omit = 0xFF,
};

// The version byte, then the three encoding bytes that DecodeEHHdr reads at positions 1 to 3.
constexpr uint8_t kHeaderPattern[4] = {1, 0x1B, 0x03, 0x3B};
constexpr uint64_t kFewestEntries = 101, kMostEntries = 999999;

// As this never returns, the switch cases that call it need no break.
[[noreturn]] void unreachable(const char* what) {
    runtime_stop_with(1, "[RedZone AOT] Unreachable: %s\n", what);
}

void report(const std::string& line) { std::fprintf(stderr, "[RedZone AOT] %s\n", line.c_str()); }

// Size of one value of the encoding's format; 0 for formats without one.
uint64_t value_size(uint8_t encoding) {
    switch (encoding & 0x0F) {
    case DW_EH_PE_absptr:
    case DW_EH_PE_udata8:
    case DW_EH_PE_sdata8:
        return 8;
    case DW_EH_PE_udata4:
    case DW_EH_PE_sdata4:
        return 4;
    case DW_EH_PE_udata2:
    case DW_EH_PE_sdata2:
        return 2;
    default:
        return 0;
    }
}

// Copying allows unaligned addresses. Signed types are sign-extended to 64 bits, so that adding a
// negative offset to a base wraps to the right address.
template <typename T>
uint64_t load(uint64_t at) {
    T value;
    std::memcpy(&value, reinterpret_cast<const void*>(at), sizeof value);
    if constexpr (std::is_signed_v<T>)
        return static_cast<uint64_t>(static_cast<int64_t>(value));
    else
        return static_cast<uint64_t>(value);
}

} // namespace

// The value is read by its format, moved by its base and, if indirect, replaced by what it points
// to. A signed 4-byte -16 stored at 0x1004 with pcrel gives 0xFF4. An omitted pointer has no size
// and stops the process, so callers test for that encoding first where it may occur.
std::optional<uint64_t> getEncodedP(uint64_t* p, uint64_t end, uint8_t encoding,
                                    uint64_t data_base) {
    const uint64_t at = *p;
    const uint64_t size = value_size(encoding);
    if (size == 0) unreachable("unknown pointer encoding");
    // Comparing the remaining bytes avoids an overflow in at + size. The cursor has not moved yet
    // when this fails.
    if (at > end || end - at < size) return std::nullopt;
    uint64_t value = 0;
    switch (encoding & 0x0F) {
    case DW_EH_PE_absptr:
    case DW_EH_PE_udata8: value = load<uint64_t>(at); break;
    case DW_EH_PE_sdata8: value = load<int64_t>(at); break;
    case DW_EH_PE_udata4: value = load<uint32_t>(at); break;
    case DW_EH_PE_sdata4: value = load<int32_t>(at); break;
    case DW_EH_PE_udata2: value = load<uint16_t>(at); break;
    case DW_EH_PE_sdata2: value = load<int16_t>(at); break;
    }
    *p = at + size;
    // The mask leaves out the indirect bit, which is handled last because the base must be added
    // before the pointer is followed.
    switch (encoding & 0x70) {
    case DW_EH_PE_absptr: break;
    // The base is the address of the encoded field itself, not the position after it.
    case DW_EH_PE_pcrel: value += at; break;
    case DW_EH_PE_textrel: unreachable("DW_EH_PE_textrel pointer encoding not supported");
    case DW_EH_PE_datarel:
        if (data_base == 0) unreachable("DW_EH_PE_datarel is invalid with a datarelBase of 0");
        value += data_base;
        break;
    case DW_EH_PE_funcrel: unreachable("DW_EH_PE_funcrel pointer encoding not supported");
    case DW_EH_PE_aligned: unreachable("DW_EH_PE_aligned pointer encoding not supported");
    default: unreachable("unknown pointer encoding");
    }
    if (encoding & DW_EH_PE_indirect) {
        // The final address is loaded from where the value points, which
        // must lie between the header and the end of the readable bytes.
        if (value < data_base || value > end || end - value < 8) return std::nullopt;
        value = load<uint64_t>(value);
    }
    return value;
}

std::optional<EHHeaderInfo> DecodeEHHdr(uint64_t address, uint64_t available) {
    // The four bytes are the version and the three encodings; the values that follow are checked
    // as they are read.
    if (available < 4) {
        if (available != 0)
            report(fmt::format("Unsupported .eh_frame_hdr at {:#x} need at least 4 bytes of data "
                               "but only got {:#x}",
                               address, available));
        return std::nullopt;
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(address);
    if (bytes[0] != 1) {
        report(fmt::format("Unsupported .eh_frame_hdr version: {:#x} at {:#x}", bytes[0], address));
        return std::nullopt;
    }
    const uint64_t end = address + available;
    EHHeaderInfo info;
    info.data_base = address;
    // The frame pointer and the count follow the four fixed bytes. Their sizes depend on their
    // encodings, so the table starts wherever the cursor ends up.
    uint64_t p = address + 4;
    const auto frame = getEncodedP(&p, end, bytes[1], address);
    if (!frame) return std::nullopt;
    info.eh_frame_ptr = *frame;
    // An omitted count leaves fde_count at 0, which DecodeEHHdrTable treats as an empty table.
    if (bytes[2] != DW_EH_PE_omit) {
        const auto count = getEncodedP(&p, end, bytes[2], address);
        if (!count) return std::nullopt;
        info.fde_count = *count;
    }
    info.table_enc = bytes[3];
    info.table = p;
    return info;
}

// No table is a success with an empty list; an empty optional means the table could not be read.
std::optional<std::vector<uint64_t>> DecodeEHHdrTable(const EHHeaderInfo& header,
                                                      uint64_t image_end) {
    std::vector<uint64_t> starts;
    if (header.fde_count == 0 || header.table_enc == DW_EH_PE_omit) return starts;
    const uint64_t size = value_size(header.table_enc);
    if (size == 0) return std::nullopt;
    const uint64_t pair = 2 * size;
    // Dividing avoids an overflow in count times pair size and bounds the reserve below. With
    // 4-byte values a pair takes 8 bytes, so 80 remaining bytes hold at most 10 entries.
    if (header.table > image_end || header.fde_count > (image_end - header.table) / pair)
        return std::nullopt;
    starts.reserve(header.fde_count);
    uint64_t p = header.table;
    for (uint64_t i = 0; i < header.fde_count; ++i) {
        // This moves the cursor past the first half of the pair; the addition below skips the
        // second.
        const auto start = getEncodedP(&p, image_end, header.table_enc, header.data_base);
        if (!start) return std::nullopt;
        starts.push_back(*start);
        p += size; // the frame entry's address is not needed
    }
    return starts;
}

std::optional<uint64_t> FindEhFrameHdr(const uint8_t* image, uint64_t image_size) {
    const uint64_t base = reinterpret_cast<uint64_t>(image);
    // The size test comes first because the subtraction would wrap for images under 16 bytes.
    for (uint64_t offset = 0; image_size >= 16 && offset <= image_size - 16; offset += 4) {
        if (std::memcmp(image + offset, kHeaderPattern, sizeof kHeaderPattern) != 0) continue;
        const auto header = DecodeEHHdr(base + offset, image_size - offset);
        // A chance match whose entry count is out of range is passed over, and the scan goes on.
        if (header && header->fde_count >= kFewestEntries && header->fde_count <= kMostEntries)
            return offset;
    }
    return std::nullopt;
}

} // namespace ks::loader::red_zone::Dwarf

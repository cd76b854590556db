#pragma once
// The image's exception-frame lookup table (.eh_frame_hdr): its header,
// its sorted table of function starts, and the search for it in an image.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace ks::loader::red_zone::Dwarf {

struct EHHeaderInfo {
    uint64_t eh_frame_ptr = 0;
    uint64_t fde_count = 0;
    uint64_t table = 0;      // address of the first table entry
    uint64_t data_base = 0;  // the header's own address
    uint8_t table_enc = 0xFF; // 0xFF: no table
};

// Reads one encoded pointer at `*p` (advancing it), without reading at or
// past `end`. Encodings this image format never uses stop the process.
std::optional<uint64_t> getEncodedP(uint64_t* p, uint64_t end, uint8_t encoding,
                                    uint64_t data_base);

// Decodes the header at `address` with `available` bytes before the image
// end; failures print their line (none for 0 bytes).
std::optional<EHHeaderInfo> DecodeEHHdr(uint64_t address, uint64_t available);

// The function starts of the table, in table order; fails when the entries
// do not fit before `image_end` or the encoding has no fixed size.
std::optional<std::vector<uint64_t>> DecodeEHHdrTable(const EHHeaderInfo& header,
                                                      uint64_t image_end);

// Image offset of the first header candidate (4-aligned, the fixed
// encodings of a linker-made header) with 101 to 999999 entries.
std::optional<uint64_t> FindEhFrameHdr(const uint8_t* image, uint64_t image_size);

} // namespace ks::loader::red_zone::Dwarf

/*
 * Recognises a finished boot image from its header counts and the file's size, without reading the
 * records or the image itself. is_written_image checks the signature, bounds the counts, then adds
 * up the size of each record group and compares the total with the real size. The gamecore.so kind
 * has extra variable-length tables, so their counts are read along the way.
 */
#include "tools/ks_prepare/written_image.h"

#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "tools/ks_prepare/boot_image.h"
#include "tools/ks_prepare/byte_order.h"

namespace ks {
namespace {

// The bounds the runtime's reader puts on an image (a preparation writes
// none beyond them).
constexpr uint64_t kMostImageBytes = 0x20000000;
constexpr uint64_t kMostSegments = 64;
constexpr uint64_t kMostRelocations = 1000000;
constexpr uint64_t kMostImports = 100000;
constexpr uint64_t kMostModules = 16;

// Record sizes, in bytes, as the writer lays them out.
constexpr uint64_t kSegmentRecord = 3 * 8;
constexpr uint64_t kRelocationRecord = 4 * 8;
constexpr uint64_t kModuleRecord = 7 * 8;
constexpr uint64_t kBindingRecord = 3 * 8;
// gamecore.so's words after the common header: the process parameters, the
// TLS template (four words) and the module count.
constexpr uint64_t kLinkedWords = 6 * 8;

// pread may return fewer bytes than asked, hence the loop. An error or the end of the file before
// `size` bytes is a failure.
bool read_at(int fd, uint64_t at, uint8_t* into, size_t size) {
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::pread(fd, into + got, size - got, static_cast<off_t>(at + got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool is_written_image(int fd, const struct stat& st) {
    if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kBootHeaderSize)) return false;
    uint8_t header[kBootHeaderSize];
    if (!read_at(fd, 0, header, sizeof header)) return false;
    const bool boot = std::memcmp(header, "KSPROBE2", 8) == 0, linked = std::memcmp(header, "KSPROBE5", 8) == 0;
    if (!boot && !linked) return false;
    const uint64_t image = read_u64_le(header + 8), entry = read_u64_le(header + 16);
    const uint64_t segments = read_u64_le(header + 24), relocations = read_u64_le(header + 32);
    const uint64_t imports = read_u64_le(header + 40);
    // Bounding the counts here keeps the products and sums below far from 64-bit overflow. `entry`
    // is an offset that must fall inside the image.
    if (image < 1 || image > kMostImageBytes || entry >= image || segments < 1 || segments > kMostSegments ||
        relocations > kMostRelocations || imports > kMostImports)
        return false;
    // Running offset of the end of the records counted so far.
    uint64_t records = kBootHeaderSize;
    if (linked) {
        uint8_t words[kLinkedWords];
        if (!read_at(fd, kBootHeaderSize, words, sizeof words)) return false;
        // The module count is the sixth word, at byte 40.
        const uint64_t modules = read_u64_le(words + 40);
        if (modules < 1 || modules > kMostModules) return false;
        // The binding count sits right behind the module records, so `records` must be advanced
        // before it is read.
        records += kLinkedWords + modules * kModuleRecord;
        uint8_t count[8];
        if (!read_at(fd, records, count, sizeof count)) return false;
        const uint64_t bindings = read_u64_le(count);
        if (bindings > imports) return false;
        // The 8 is the count word itself. With 2 modules and 3 bindings, the linked part takes 48
        // + 112 + 8 + 72 = 240 bytes.
        records += 8 + bindings * kBindingRecord;
    }
    records += segments * kSegmentRecord + imports * kNameSlotSize + relocations * kRelocationRecord;
    // Equality rejects both truncated files and trailing bytes. A boot image with one segment, no
    // imports or relocations and 4096 image bytes must measure kBootHeaderSize + 24 + 4096.
    return static_cast<uint64_t>(st.st_size) == records + image;
}

} // namespace ks

#pragma once
// What the runtime accepts of a loaded segment in a boot image; the
// preparation refuses what the runtime would, so the user hears of it there.

#include <cstdint>

namespace ks {

inline constexpr uint64_t kSegmentPageSize = 4096;

// A segment starts on a page of its own and its flags are read, write and
// execute bits only.
constexpr bool segment_layout_valid(uint64_t vaddr, uint64_t flags) {
    return vaddr % kSegmentPageSize == 0 && flags <= 7;
}

// [offset, offset + length) lies whole inside the segment at `vaddr` of
// `memsz` bytes.
constexpr bool segment_holds(uint64_t vaddr, uint64_t memsz, uint64_t offset, uint64_t length) {
    return offset >= vaddr && offset - vaddr <= memsz && length <= memsz - (offset - vaddr);
}

// A segment's pages may be read once it is mapped: any access flag gives
// read access (write and execute imply it); none leaves them inaccessible.
constexpr bool segment_readable(uint64_t flags) { return (flags & 7) != 0; }

// The process-parameter record start-up reads. The boot file's reader
// refuses a record that no one segment holds whole, and start-up one whose
// bytes cannot be read.
inline constexpr uint64_t kProcparamRecordSize = 64;

// Where the record may lie: whole inside one readable segment.
constexpr bool procparam_placed(uint64_t vaddr, uint64_t memsz, uint64_t flags, uint64_t address) {
    return segment_readable(flags) && segment_holds(vaddr, memsz, address, kProcparamRecordSize);
}

} // namespace ks

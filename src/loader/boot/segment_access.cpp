/*
 * Answers whether a byte range of the image is readable or executable by testing the flags of each
 * page it touches. Both public queries share every_page and differ only in the flag test they
 * pass. One page that no segment covers, or whose flags are refused, makes the answer false.
 */
#include "loader/boot/segment_access.h"

namespace ks::loader {
namespace {

// Flags of the last segment whose page-rounded span covers the page at
// `page_start`; nothing when none does.
bool page_flags(const std::vector<LoaderSegment>& segments, uint64_t page_size,
                uint64_t page_start, uint64_t& flags) {
    bool found = false;
    for (const LoaderSegment& s : segments) {
        if (s.memsz == 0 || page_start < s.vaddr) continue;
        // Rounds up without wrapping, as empty segments were skipped above: memsz 0x4001 with
        // 0x4000-byte pages gives 2.
        const uint64_t pages = (s.memsz - 1) / page_size + 1;
        if ((page_start - s.vaddr) / page_size < pages) {
            flags = s.flags;
            // No early return here: a later segment may still replace these flags.
            found = true;
        }
    }
    return found;
}

template <typename Allowed>
bool every_page(const std::vector<LoaderSegment>& segments, uint64_t image_size, uint64_t page_size,
                uint64_t offset, uint64_t length, Allowed allowed) {
    // A zero page size must go before the divisions, and range_within keeps offset + length - 1
    // from wrapping. Offset 0x3FFF with length 2 and 0x4000-byte pages checks pages 0 and 1.
    if (page_size == 0 || !range_within(offset, length, image_size)) return false;
    if (length == 0) return true;
    const uint64_t last = (offset + length - 1) / page_size;
    for (uint64_t page = offset / page_size; page <= last; ++page) {
        uint64_t flags = 0;
        if (!page_flags(segments, page_size, page * page_size, flags) || !allowed(flags))
            return false;
    }
    return true;
}

} // namespace

bool range_readable(const std::vector<LoaderSegment>& segments, uint64_t image_size,
                    uint64_t page_size, uint64_t offset, uint64_t length) {
    return every_page(segments, image_size, page_size, offset, length,
                      [](uint64_t flags) { return (flags & (kSegmentExec | kSegmentWrite | kSegmentRead)) != 0; });
}

bool range_executable(const std::vector<LoaderSegment>& segments, uint64_t image_size,
                      uint64_t page_size, uint64_t offset, uint64_t length) {
    return every_page(segments, image_size, page_size, offset, length,
                      [](uint64_t flags) { return (flags & kSegmentExec) != 0; });
}

} // namespace ks::loader

// The longest run of fixed bytes is found with memmem, which is fast on long
// images; each hit is then checked against the whole pattern. Hits come in
// ascending order, so the first one that checks is the lowest match.
#include "loader/patches/find_pattern.h"

#include <algorithm>
#include <cstring>

namespace ks::patch {
namespace {

struct Run {
    size_t offset = 0, length = 0;
};

Run longest_fixed_run(const BytePattern& pattern) {
    Run best, current;
    for (size_t i = 0; i < pattern.bytes.size(); ++i) {
        if (!pattern.must_match[i]) {
            current.length = 0;
            continue;
        }
        if (current.length == 0) current.offset = i;
        if (++current.length > best.length) best = current;
    }
    return best;
}

bool matches_at(const uint8_t* at, const BytePattern& pattern) {
    for (size_t i = 0; i < pattern.bytes.size(); ++i)
        if (pattern.must_match[i] && at[i] != pattern.bytes[i]) return false;
    return true;
}

// The lowest start in [begin, begin + length) where the pattern matches.
std::optional<uint64_t> search(const uint8_t* begin, uint64_t length, const BytePattern& pattern,
                               const Run& anchor) {
    const size_t size = pattern.bytes.size();
    if (anchor.length == 0) return uint64_t{0}; // all wildcards: the first place fits
    // Anchor hits are looked for where a whole pattern around them still fits.
    const uint8_t* from = begin + anchor.offset;
    const uint8_t* const last_start = begin + (length - size);
    while (from <= last_start + anchor.offset) {
        const size_t window =
            static_cast<size_t>(last_start + anchor.offset - from) + anchor.length;
        const void* hit = memmem(from, window, pattern.bytes.data() + anchor.offset, anchor.length);
        if (!hit) return std::nullopt;
        const uint8_t* start = static_cast<const uint8_t*>(hit) - anchor.offset;
        if (matches_at(start, pattern)) return static_cast<uint64_t>(start - begin);
        from = static_cast<const uint8_t*>(hit) + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<uint64_t> FindPattern(const PatchImage& image, const BytePattern& pattern) {
    if (pattern.bytes.empty()) return std::nullopt;
    const Run anchor = longest_fixed_run(pattern);
    for (const loader::LoaderSegment& segment : image.segments) {
        if (segment.vaddr >= image.size) continue;
        const uint64_t length = std::min(segment.memsz, image.size - segment.vaddr);
        if (length < pattern.bytes.size()) continue;
        if (auto at = search(image.bytes + segment.vaddr, length, pattern, anchor))
            return segment.vaddr + *at;
    }
    return std::nullopt;
}

} // namespace ks::patch

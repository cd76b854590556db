/*
 * Searches the executable segments for INSERTQ byte patterns and redirects what it finds to
 * trampolines packed one behind the other in the area. PatchPass carries the running result
 * through all segments, and its trampoline_bytes doubles as the offset of the next free byte. The
 * first failure ends the whole pass, with the earlier patches left in place.
 */
#include "loader/sse4a/insertq_patcher.h"

#include <cstdio>
#include <cstring>

#include "loader/sse4a/insertq_match.h"
#include "loader/sse4a/insertq_trampoline.h"

namespace ks::loader {
namespace {

// The space check keeps this much free although a trampoline needs less.
constexpr size_t kTrampolineReserve = 128;

struct PatchPass {
    uint8_t* image;
    uint8_t* area;
    size_t area_size;
    InsertqPatchResult result;

    // Patches the instruction at `site`; false after a failure.
    bool patch(uint8_t* site, const InsertqInstruction& insn) {
        // With 200 bytes of area and a first trampoline of 76, a second patch is refused, since 76
        // + 128 exceeds 200. This check and the two reach checks come before the writes, so a
        // refused site stays unchanged.
        if (result.trampoline_bytes + kTrampolineReserve > area_size) {
            result.failure = kTrampolineAreaExhausted;
            return false;
        }
        uint8_t* trampoline = area + result.trampoline_bytes;
        const size_t size = insertq_trampoline_size(insn.index);
        if (!rel32_jump_reaches(site, trampoline)) {
            result.failure = kJumpOutOfRange;
            return false;
        }
        // The jump back fills the trampoline's last 5 bytes, so for a size of 72 its reach is
        // measured from offset 67.
        if (!rel32_jump_reaches(trampoline + size - 5, site + insn.size)) {
            result.failure = kReturnOutOfRange;
            return false;
        }
        // The trampoline is complete before the site is made to jump to it.
        write_insertq_trampoline(trampoline, insn, site + insn.size);
        write_insertq_jump(site, insn, trampoline);
        ++result.patched;
        std::printf("AOT SSE4a patch #%llu: insertq xmm%u, xmm%u, %u, %u at image +0x%lx "
                    "(trampoline +0x%lx)\n",
                    static_cast<unsigned long long>(result.patched), insn.destination, insn.source,
                    insn.field_length, insn.index, static_cast<unsigned long>(site - image),
                    static_cast<unsigned long>(result.trampoline_bytes));
        // Advanced after the message, which prints this trampoline's own offset.
        result.trampoline_bytes += size;
        return true;
    }

    bool scan(uint64_t start, uint64_t end) {
        uint64_t p = start;
        // Six bytes is the shortest match. The search length leaves out the last 5 bytes, so a hit
        // has at least 6 bytes from there to `end`, and `p` does not pass `end`.
        while (end - p >= 6) {
            // Every match starts with F2: memchr finds the candidates.
            const void* hit = std::memchr(image + p, 0xF2, end - p - 5);
            if (!hit) break;
            p = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image);
            const auto insn = match_insertq(image + p, end - p);
            if (!insn) {
                ++p;
                continue;
            }
            if (!patch(image + p, *insn)) return false;
            // Continues behind the replaced instruction, so the displacement bytes just written
            // are not taken for a new candidate.
            p += insn->size;
        }
        return true;
    }
};

} // namespace

InsertqPatchResult patch_insertq_instructions(uint8_t* image, uint64_t image_size,
                                              const std::vector<LoaderSegment>& segments,
                                              uint8_t* area, size_t area_size) {
    PatchPass pass{image, area, area_size, {}};
    for (const LoaderSegment& segment : segments) {
        if (!(segment.flags & kSegmentExec) || segment.vaddr >= image_size) continue;
        // Compared this way the sum cannot overflow; the check above has ensured vaddr <
        // image_size. With an image of 0x3000, a segment at 0x2000 of size 0x1800 ends at 0x3000.
        const uint64_t end = segment.memsz > image_size - segment.vaddr ? image_size
                                                                        : segment.vaddr + segment.memsz;
        if (end - segment.vaddr < 6) continue;
        if (!pass.scan(segment.vaddr, end)) return pass.result;
    }
    std::printf("AOT SSE4a patching complete: %llu instructions patched, %zu bytes trampolines "
                "generated\n",
                static_cast<unsigned long long>(pass.result.patched), pass.result.trampoline_bytes);
    return pass.result;
}

} // namespace ks::loader

#include "tools/ks_prepare/fs_load_patcher.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>

namespace ks {
namespace {

constexpr uint8_t kFsLoad[9] = {0x64, 0x48, 0x8B, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kGsPrefix = 0x65;

// [begin, end) of an executable segment's file bytes in the image.
template <typename Fn>
void for_each_code_range(size_t image_size, const std::vector<Elf64_Phdr>& phs, uint64_t base, Fn&& fn) {
    for (const auto& ph : phs) {
        if (ph.type != PT_LOAD || !(ph.flags & PF_X)) continue;
        if (base > image_size || ph.vaddr > image_size - base) continue;
        const uint64_t begin = base + ph.vaddr;
        const uint64_t end = begin + std::min<uint64_t>(ph.filesz, image_size - begin);
        fn(begin, end);
    }
}

// An instruction with the fs prefix whose memory operand the prefix governs:
// a ModRM memory form, a moffs move, a string source or xlat.
bool is_fs_memory_access(const ZydisDecodedInstruction& insn) {
    if (!(insn.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_FS)) return false;
    if (insn.attributes & ZYDIS_ATTRIB_HAS_MODRM) return insn.raw.modrm.mod != 3;
    if (insn.opcode_map != ZYDIS_OPCODE_MAP_DEFAULT) return false;
    const uint8_t op = insn.opcode;
    return (op >= 0xA0 && op <= 0xA7) || op == 0xAC || op == 0xAD || op == 0x6E || op == 0x6F || op == 0xD7;
}

} // namespace

uint64_t patch_fs_loads(std::vector<uint8_t>& image, const std::vector<Elf64_Phdr>& program_headers,
                        uint64_t base) {
    uint64_t patched = 0;
    for_each_code_range(image.size(), program_headers, base, [&](uint64_t begin, uint64_t end) {
        for (uint64_t at = begin; at + sizeof(kFsLoad) <= end;) {
            const void* hit = std::memchr(&image[at], kFsLoad[0], end - sizeof(kFsLoad) + 1 - at);
            if (!hit) break;
            at = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image.data());
            if (std::memcmp(&image[at], kFsLoad, sizeof(kFsLoad)) == 0) {
                image[at] = kGsPrefix;
                ++patched;
                at += sizeof(kFsLoad);
            } else {
                ++at;
            }
        }
    });
    return patched;
}

namespace {

// Every fs-relative instruction carries the prefix byte 0x64. A 0x64 byte
// that does not start an fs memory access is passed over; for one that does,
// the sweep decodes instruction by instruction from a little before it to
// tell a real prefix from a byte inside another instruction (x86 code falls
// back into step within a few instructions).
constexpr uint64_t kResync = 32;
constexpr uint64_t kMaxInstructionLength = 15;

// Part of a code range: the 0x64 bytes in [begin, stop) are looked at, and
// instructions decode up to the range's end.
struct CensusPiece {
    uint64_t begin;
    uint64_t stop;
    uint64_t end;
};

uint64_t count_in_piece(const std::vector<uint8_t>& image, const CensusPiece& piece) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    const uint64_t end = piece.end;
    auto decode = [&](uint64_t at, ZydisDecodedInstruction& insn) {
        return ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, &image[at], end - at, &insn));
    };
    uint64_t count = 0;
    uint64_t sweep = piece.begin;   // next instruction start of the sweep
    uint64_t search = piece.begin;  // where to look for the next 0x64 byte
    while (search < piece.stop) {
        const void* hit = std::memchr(&image[search], kFsLoad[0], piece.stop - search);
        if (!hit) break;
        const uint64_t prefix = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image.data());
        search = prefix + 1;
        ZydisDecodedInstruction insn;
        if (prefix < sweep || !decode(prefix, insn) || !is_fs_memory_access(insn)) continue;
        if (prefix - sweep > kResync) sweep = prefix - kResync;
        while (sweep <= prefix) {
            if (!decode(sweep, insn)) {
                ++sweep;
                continue;
            }
            if (sweep + insn.length > prefix && is_fs_memory_access(insn)) ++count;
            sweep += insn.length;
        }
        search = std::max(search, sweep);
    }
    return count;
}

// A sweep ends less than one instruction past the last 0x64 byte before a
// cut, and the first sweep after it starts kResync bytes before its 0x64
// byte. With no 0x64 byte in the kQuiet bytes after the cut, that start lies
// past where any earlier sweep ended, and a piece beginning at the cut counts
// exactly what one sweep of the whole range counts there.
constexpr uint64_t kQuiet = kResync + kMaxInstructionLength + 1;
constexpr uint64_t kPieceBytes = 2u << 20;
constexpr uint64_t kCutSearch = 64u << 10;

// The first position at or after `from` (and before `limit`) followed by
// kQuiet bytes without 0x64, or `limit` when there is none.
uint64_t quiet_cut(const std::vector<uint8_t>& image, uint64_t from, uint64_t limit) {
    while (from + kQuiet <= limit) {
        const void* hit = std::memchr(&image[from], kFsLoad[0], kQuiet);
        if (!hit) return from;
        from = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image.data()) + 1;
    }
    return limit;
}

void cut_range(const std::vector<uint8_t>& image, uint64_t begin, uint64_t end, std::vector<CensusPiece>& pieces) {
    uint64_t start = begin;
    while (end - start > kPieceBytes + kCutSearch) {
        const uint64_t wanted = start + kPieceBytes;
        const uint64_t cut = quiet_cut(image, wanted, wanted + kCutSearch);
        if (cut == wanted + kCutSearch) break;  // no quiet place: the rest stays one piece
        pieces.push_back({start, cut, end});
        start = cut;
    }
    pieces.push_back({start, end, end});
}

} // namespace

uint64_t count_fs_operands(const std::vector<uint8_t>& image,
                           const std::vector<Elf64_Phdr>& program_headers, uint64_t base) {
    uint64_t count = 0;
    for_each_code_range(image.size(), program_headers, base,
                        [&](uint64_t begin, uint64_t end) { count += count_in_piece(image, {begin, end, end}); });
    return count;
}

uint64_t count_fs_operands(const std::vector<uint8_t>& image, const std::vector<PlacedCode>& code,
                           unsigned threads) {
    std::vector<CensusPiece> pieces;
    for (const PlacedCode& placed : code)
        for_each_code_range(image.size(), placed.ph, placed.base,
                            [&](uint64_t begin, uint64_t end) { cut_range(image, begin, end, pieces); });
    const size_t workers = std::clamp<size_t>(threads, 1, std::max<size_t>(pieces.size(), 1));
    // Each worker takes the next piece not yet taken, so a worker that gets
    // less of the processor does less of the work.
    std::atomic<size_t> next{0};
    const auto sweep_share = [&] {
        uint64_t count = 0;
        for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces.size();)
            count += count_in_piece(image, pieces[i]);
        return count;
    };
    std::vector<std::future<uint64_t>> others;
    for (size_t w = 1; w < workers; ++w) others.push_back(std::async(std::launch::async, sweep_share));
    uint64_t count = sweep_share();
    for (auto& other : others) count += other.get();
    return count;
}

} // namespace ks

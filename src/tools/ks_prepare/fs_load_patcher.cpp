#include "tools/ks_prepare/fs_load_patcher.h"

#include <Zydis/Zydis.h>

#include <algorithm>
#include <cstring>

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

uint64_t count_fs_operands(const std::vector<uint8_t>& image,
                           const std::vector<Elf64_Phdr>& program_headers, uint64_t base) {
    ZydisDecoder decoder;
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
    auto decode = [&](uint64_t at, uint64_t end, ZydisDecodedInstruction& insn) {
        return ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, &image[at], end - at, &insn));
    };
    // Every fs-relative instruction carries the prefix byte 0x64. A 0x64 byte
    // that does not start an fs memory access is passed over; for one that
    // does, the sweep decodes instruction by instruction from a little before
    // it to tell a real prefix from a byte inside another instruction (x86
    // code falls back into step within a few instructions).
    constexpr uint64_t kResync = 32;
    uint64_t count = 0;
    for_each_code_range(image.size(), program_headers, base, [&](uint64_t begin, uint64_t end) {
        uint64_t sweep = begin;   // next instruction start of the sweep
        uint64_t search = begin;  // where to look for the next 0x64 byte
        while (search < end) {
            const void* hit = std::memchr(&image[search], kFsLoad[0], end - search);
            if (!hit) break;
            const uint64_t prefix = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image.data());
            search = prefix + 1;
            ZydisDecodedInstruction insn;
            if (prefix < sweep || !decode(prefix, end, insn) || !is_fs_memory_access(insn)) continue;
            if (prefix - sweep > kResync) sweep = prefix - kResync;
            while (sweep <= prefix) {
                if (!decode(sweep, end, insn)) {
                    ++sweep;
                    continue;
                }
                if (sweep + insn.length > prefix && is_fs_memory_access(insn)) ++count;
                sweep += insn.length;
            }
            search = std::max(search, sweep);
        }
    });
    return count;
}

} // namespace ks

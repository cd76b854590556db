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
    // Every fs-relative instruction carries the prefix byte 0x64. The sweep
    // decodes instruction by instruction, but jumps ahead to a little before
    // the next such byte: x86 code falls back into step within a few
    // instructions, and most of the code is never decoded.
    constexpr uint64_t kResync = 64;
    uint64_t count = 0;
    for_each_code_range(image.size(), program_headers, base, [&](uint64_t begin, uint64_t end) {
        uint64_t at = begin;
        while (at < end) {
            const void* hit = std::memchr(&image[at], kFsLoad[0], end - at);
            if (!hit) break;
            const uint64_t prefix = static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - image.data());
            if (prefix - at > kResync) at = prefix - kResync;
            while (at <= prefix) {
                ZydisDecodedInstruction insn;
                if (!ZYAN_SUCCESS(ZydisDecoderDecodeInstruction(&decoder, nullptr, &image[at], end - at, &insn))) {
                    ++at;
                    continue;
                }
                if (at + insn.length > prefix && (insn.attributes & ZYDIS_ATTRIB_HAS_SEGMENT_FS)) ++count;
                at += insn.length;
            }
        }
    });
    return count;
}

} // namespace ks

// Small executables and modules whose every byte the tests know, and byte
// surgery for damaged variants.
#pragma once

#include "console_elf.h"
#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/elf_format.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ks::testing {

// Executable layout:
//   segment 0: code, R+X, vaddr 0x0, 0x40 bytes (0x90 fill, 0xC3 at 0x3F)
//   segment 1: data, R+W, vaddr 0x4000, 0x40 file bytes (0x11 fill), memsz 0x100
//   segment 2: process parameters over data+0x30, 0x10 bytes
// Symbols: 1 import sceKernelUsleep (function, libkernel "B"/"B"),
//          2 import exit (data object), 3 absolute 0x1234, 4 defined 0x10.
// Relocations: linkage table: JUMP_SLOT 0x4000 -> 1;
//              other: RELATIVE 0x4008 +0x20, GLOB_DAT 0x4010 -> 2 +8,
//                     R_X86_64_64 0x4018 -> 3 +1, R_X86_64_64 0x4020 -> 4 +2.
inline constexpr uint64_t kCodeSize = 0x40;
inline constexpr uint64_t kDataVaddr = 0x4000;
inline constexpr uint64_t kDataFileSize = 0x40;
inline constexpr uint64_t kDataMemSize = 0x100;

inline std::vector<uint8_t> small_code() {
    std::vector<uint8_t> code(kCodeSize, 0x90);
    code.back() = 0xC3;
    return code;
}

inline ElfBuilder small_executable() {
    ElfBuilder b;
    b.set_entry(0);
    b.add_segment(PT_LOAD, 5, 0, small_code());
    const size_t data = b.add_segment(PT_LOAD, 6, kDataVaddr, std::vector<uint8_t>(kDataFileSize, 0x11), kDataMemSize);
    b.add_view(PT_SCE_PROCPARAM, data, 0x30, 0x10, 0x10);
    b.own_module({"game", 0});
    b.import_library({"libkernel", 1});
    b.needed_module({"libkernel", 1});
    const uint32_t usleep = b.add_import("sceKernelUsleep", "libkernel", "libkernel");
    const uint32_t exit = b.add_import("exit", "libkernel", "libkernel", STT_OBJECT);
    const uint32_t absolute = b.add_symbol("", STT_OBJECT, STB_LOCAL, SHN_ABS, 0x1234, 0);
    const uint32_t local = b.add_symbol("", STT_OBJECT, STB_LOCAL, 1, 0x10, 0);
    b.add_reloc(0x4000, R_X86_64_JUMP_SLOT, usleep, 0, true);
    b.add_reloc(0x4008, R_X86_64_RELATIVE, 0, 0x20);
    b.add_reloc(0x4010, R_X86_64_GLOB_DAT, exit, 8);
    b.add_reloc(0x4018, R_X86_64_64, absolute, 1);
    b.add_reloc(0x4020, R_X86_64_64, local, 2);
    return b;
}

// Program header fields by byte offset within the 56-byte record.
enum PhdrField : uint64_t { kPType = 0, kPFlags = 4, kPOffset = 8, kPVaddr = 16, kPFilesz = 32, kPMemsz = 40, kPAlign = 48 };

inline void set_phdr(std::vector<uint8_t>& elf, uint64_t index, PhdrField field, uint64_t value) {
    uint8_t* p = elf.data() + read_u64_le(elf.data() + 32) + kPhdrSize * index + field;
    if (field == kPType || field == kPFlags) write_u32_le(p, static_cast<uint32_t>(value));
    else write_u64_le(p, value);
}

inline uint64_t get_phdr(const std::vector<uint8_t>& elf, uint64_t index, PhdrField field) {
    const uint8_t* p = elf.data() + read_u64_le(elf.data() + 32) + kPhdrSize * index + field;
    return (field == kPType || field == kPFlags) ? read_u32_le(p) : read_u64_le(p);
}

inline uint64_t phdr_count(const std::vector<uint8_t>& elf) { return read_u16_le(elf.data() + 56); }

// Index of the first program header of `type`.
inline uint64_t find_phdr(const std::vector<uint8_t>& elf, uint32_t type) {
    for (uint64_t i = 0; i < phdr_count(elf); ++i)
        if (get_phdr(elf, i, kPType) == type) return i;
    return ~uint64_t(0);
}

} // namespace ks::testing

// The console's ELF-64 records and the program header, dynamic tag and
// relocation numbers the preparation reads.
#pragma once

#include <cstdint>

namespace ks {

// The field order leaves no padding, so the struct takes 64 bytes like the record in the file
// (kElfHeaderSize).
struct Elf64_Ehdr {
    uint8_t ident[16];
    uint16_t type, machine;
    uint32_t version;
    uint64_t entry, phoff, shoff;
    uint32_t flags;
    uint16_t ehsize, phentsize, phnum, shentsize, shnum, shstrndx;
};

struct Elf64_Phdr {
    uint32_t type, flags;
    // `offset` and `filesz` describe bytes in the file, `vaddr` and `memsz` the memory they fill;
    // memory beyond `filesz` starts as zeros.
    uint64_t offset, vaddr, paddr, filesz, memsz, align;
};

inline constexpr uint64_t kElfHeaderSize = 64;
inline constexpr uint64_t kPhdrSize = 56;
inline constexpr uint64_t kImageLimit = 0x20000000;  // 512 MiB

// Program header types.
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t PT_TLS = 7;
inline constexpr uint32_t PT_SCE_DYNLIBDATA = 0x61000000;
inline constexpr uint32_t PT_SCE_PROCPARAM = 0x61000001;
inline constexpr uint32_t PT_SCE_RELRO = 0x61000010;

inline constexpr uint32_t PF_X = 1;

// A segment that becomes part of the memory image.
inline bool is_load_segment(const Elf64_Phdr& ph) {
    // Relro has a type of its own here, so a test for PT_LOAD alone would leave its bytes out of
    // the image.
    return ph.type == PT_LOAD || ph.type == PT_SCE_RELRO;
}

// Dynamic tags.
inline constexpr uint64_t DT_NULL = 0;
inline constexpr uint64_t DT_INIT = 12;
inline constexpr uint64_t DT_INIT_ARRAY = 25;
inline constexpr uint64_t DT_INIT_ARRAYSZ = 27;
inline constexpr uint64_t DT_PREINIT_ARRAY = 32;
inline constexpr uint64_t DT_PREINIT_ARRAYSZ = 33;
inline constexpr uint64_t DT_SCE_MODULE_INFO = 0x6100000D;
inline constexpr uint64_t DT_SCE_NEEDED_MODULE = 0x6100000F;
inline constexpr uint64_t DT_SCE_EXPORT_LIB = 0x61000013;
inline constexpr uint64_t DT_SCE_IMPORT_LIB = 0x61000015;
// From here on the tags form the pairs that locate_table takes: a table's offset, then its size in
// bytes.
inline constexpr uint64_t DT_SCE_JMPREL = 0x61000029;
inline constexpr uint64_t DT_SCE_PLTRELSZ = 0x6100002D;
inline constexpr uint64_t DT_SCE_RELA = 0x6100002F;
inline constexpr uint64_t DT_SCE_RELASZ = 0x61000031;
inline constexpr uint64_t DT_SCE_STRTAB = 0x61000035;
inline constexpr uint64_t DT_SCE_STRSZ = 0x61000037;
inline constexpr uint64_t DT_SCE_SYMTAB = 0x61000039;
inline constexpr uint64_t DT_SCE_SYMTABSZ = 0x6100003F;

// Relocation types.
inline constexpr uint32_t R_X86_64_64 = 1;
inline constexpr uint32_t R_X86_64_GLOB_DAT = 6;
inline constexpr uint32_t R_X86_64_JUMP_SLOT = 7;
// Needs no symbol: the stored value is the load base plus the addend.
inline constexpr uint32_t R_X86_64_RELATIVE = 8;
// The module's TLS id; DTPOFF64 gives the variable's offset within that module's TLS block.
inline constexpr uint32_t R_X86_64_DTPMOD64 = 16;
inline constexpr uint32_t R_X86_64_DTPOFF64 = 17;

// Symbol fields.
inline constexpr uint8_t STT_OBJECT = 1;
// A symbol's info byte holds the type in its low four bits and the binding in the high four: 0x12
// is a global function.
inline constexpr uint8_t STT_FUNC = 2;
inline constexpr uint8_t STT_SECTION = 3;
inline constexpr uint8_t STB_LOCAL = 0;
inline constexpr uint8_t STB_GLOBAL = 1;
inline constexpr uint8_t STB_WEAK = 2;
inline constexpr uint16_t SHN_UNDEF = 0;
// The value of an absolute symbol does not move with the load address.
inline constexpr uint16_t SHN_ABS = 0xFFF1;

// 4 + 1 + 1 + 2 + 8 + 8 bytes.
inline constexpr uint64_t kSymbolSize = 24;
inline constexpr uint64_t kRelaSize = 24;
inline constexpr uint64_t kDynEntrySize = 16;

} // namespace ks

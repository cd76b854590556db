// Records of the boot images (boot.bin "KSPROBE2", gamecore.so "KSPROBE5")
// and the results the builders hand on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/image_rules.h"

namespace ks {

inline constexpr uint64_t kNameSlotSize = 128;
inline constexpr uint64_t kMaxImportNameLength = kNameSlotSize - 1;
inline constexpr uint64_t kBootHeaderSize = 56;

// Relocation kinds: what the loader stores at the target.
enum RelocKind : uint64_t {
    kRelocImageRelative = 0,  // image address + sym_or_val
    kRelocFunctionImport = 1, // function providing import sym_or_val
    kRelocDataImport = 2,     // data object providing import sym_or_val, + addend
};

// Binding and export types.
inline constexpr uint64_t kBindFunction = 1;
inline constexpr uint64_t kBindData = 2;

// ELF p_flags: bit 0 executable, 1 writable, 2 readable.
using SegmentEntry = ImageSegment;

struct RelocEntry {
    uint64_t target = 0;
    uint64_t kind = 0;
    int64_t sym_or_val = 0;
    int64_t addend = 0;
};

struct BindingEntry {
    uint64_t index = 0;
    uint64_t address = 0;
    uint64_t type = 0;
};

struct ModuleTableEntry {
    std::string file;
    uint64_t base = 0;
    uint64_t size = 0;
    uint64_t init = 0;  // 0: the module has no initialiser
    uint64_t tls_address = 0;
    uint64_t tls_memsz = 0;
    uint64_t tls_filesz = 0;
    uint64_t tls_module = 0;
    // Kept in memory only.
    uint64_t tls_relocations = 0;
    uint64_t exports = 0;
    std::string sha256;
};

struct BaseResult {
    uint64_t size = 0;
    uint64_t entry = 0;
    uint64_t num_imports = 0;
    uint64_t num_relocs = 0;
    uint64_t flags = 0;
    std::vector<SegmentEntry> segments;
    std::vector<std::string> names;
    std::vector<RelocEntry> relocs;
    std::vector<uint8_t> image;
};

struct LinkResult {
    std::vector<ModuleTableEntry> table;
    uint64_t num_bindings = 0;
    uint64_t num_unresolved = 0;
    uint64_t fs_patched = 0;
    // fs-relative operands still in executable code after the rewrite.
    uint64_t fs_remaining = 0;
};

// The executable's TLS template as gamecore.so records it.
struct ExecutableTls {
    uint64_t vaddr = 0;
    uint64_t filesz = 0;
    uint64_t memsz = 0;
    uint64_t align = 0;
};

} // namespace ks

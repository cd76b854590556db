#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/image_rules.h"
#include "loader/boot/boot_message.h"

namespace ks::loader {

// ELF program-header flags as the boot image stores them.
inline constexpr uint64_t kSegmentExec = kImageSegmentExec;
inline constexpr uint64_t kSegmentWrite = kImageSegmentWrite;
inline constexpr uint64_t kSegmentRead = kImageSegmentRead;

// Bytes of the process-parameter record that start-up reads.
inline constexpr uint64_t kProcparamSize = kProcparamRecordSize;

// One loaded segment, handed to the patch steps. Offsets are image offsets.
using LoaderSegment = ImageSegment;
// A linked module: base, size, initialiser (0 = none) and TLS template
// (tls_module 0 = no TLS), image offsets.
using BootModule = ImageModule;
// The executable's TLS template.
using BootTls = ImageTls;

struct BootBinding {
    uint64_t index;
    uint64_t address;
    uint64_t type; // 1 function, 2 data object
};

struct BootReloc {
    uint64_t target;
    uint64_t kind; // 0 image-relative, 1 function import, 2 data import
    int64_t sym_or_val;
    int64_t addend;
};

inline constexpr uint64_t kRelocImage = 0;
inline constexpr uint64_t kRelocFunction = 1;
inline constexpr uint64_t kRelocData = 2;
inline constexpr uint64_t kBindFunction = 1;
inline constexpr uint64_t kBindData = 2;

inline constexpr size_t kImportNameSlot = 128;
inline constexpr size_t kMaxModules = 16;

// Everything the reader learnt from a checked boot file.
struct BootImage {
    unsigned version = 0; // 1..5, the magic's last character
    uint64_t image_size = 0;
    uint64_t entry = 0;
    uint64_t capabilities = 0;
    uint64_t procparam = 0; // 0 = none
    BootTls tls{};
    std::vector<BootModule> modules;
    std::vector<BootBinding> bindings; // in file order
    // Per import: native binding address (0 = none) and type.
    std::vector<uint64_t> binding_address;
    std::vector<uint64_t> binding_type;
    std::vector<LoaderSegment> segments;
    std::vector<std::array<char, kImportNameSlot>> names;
    std::vector<BootReloc> relocs;
    uint8_t* image = nullptr; // the memory image, page-rounded allocation
    bool linked_modules = false;

    const char* import_name(uint64_t index) const { return names[index].data(); }
    // The layout the image rules (common/image_rules.h) judge.
    BootImageLayout layout(uint64_t page_size) const {
        return {image_size, page_size, entry, procparam, tls, segments, modules};
    }
};

struct BootReadOptions {
    uint64_t page_size = 4096;
    bool strict_imports = false;
    // Called once the capabilities word is known (the runtime library chain
    // starts here): argument 1 when bit 0 is set and imports are not strict.
    std::function<void(uint64_t)> start_runtime;
    // Returns read-write memory of the given (page-rounded) size, or null.
    std::function<uint8_t*(uint64_t)> allocate_image;
};

// Reads and checks a boot file. Every count, offset and size is checked
// before it is used, with sums that cannot wrap; nothing is trusted.
BootMessage read_boot_image(std::FILE* file, const BootReadOptions& options, BootImage& out);
BootMessage read_boot_image(const std::string& path, const BootReadOptions& options,
                            BootImage& out);

// Range helpers shared by the checks: [offset, offset + length) inside a
// limit / a segment, computed without overflow.
inline bool range_within(uint64_t offset, uint64_t length, uint64_t limit) {
    return offset <= limit && length <= limit - offset;
}
using ks::segment_holding;

} // namespace ks::loader

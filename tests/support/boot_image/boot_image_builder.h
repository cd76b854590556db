#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ks::test {

// Plain description of a boot file. Every header word can be overridden so a
// test can write files that lie about their own contents; unset overrides
// take the value that matches the records.
struct BootSpec {
    struct Segment { uint64_t vaddr, memsz, flags; };
    struct Module {
        uint64_t base = 0, size = 0, init = 0, tls_address = 0, tls_memsz = 0, tls_filesz = 0,
                 tls_module = 0;
    };
    struct Binding { uint64_t index, address, type; };
    struct Reloc { uint64_t target, kind; int64_t sym_or_val, addend; };
    struct Tls { uint64_t offset = 0, filesz = 0, memsz = 0, align = 0; };

    std::string family = "KSPROBE"; // or "DHPROBE"
    unsigned version = 5;           // 1..5 (anything else is written as is)
    std::optional<std::string> magic; // replaces family + version

    std::vector<uint8_t> image; // the memory image
    std::optional<uint64_t> image_size;
    uint64_t entry = 0;
    uint64_t capabilities = 1;
    uint64_t procparam = 0;
    Tls tls;
    std::vector<Module> modules; // version 3/4 write the first one
    std::vector<Binding> bindings;
    std::vector<Segment> segments;
    std::vector<std::string> names;  // written NUL-padded to 128 bytes
    bool unterminated_last_name = false; // fill the last slot with no NUL
    std::vector<Reloc> relocs;

    std::optional<uint64_t> segment_count, reloc_count, import_count, module_count,
        binding_count;
    std::vector<uint8_t> trailing;   // bytes appended after the image
    std::optional<size_t> truncate_at; // cut the file to this length
};

// The file bytes.
std::vector<uint8_t> build_boot_image(const BootSpec& spec);
// Writes the bytes to path; returns false on an I/O error.
bool write_boot_image(const BootSpec& spec, const std::string& path);

// Offsets of the parts inside the file built from spec (for tests that cut
// the file at a boundary).
struct BootLayout {
    size_t header_end, bindings, segments, names, relocs, image, end;
};
BootLayout boot_image_layout(const BootSpec& spec);

// A one-segment executable image of `size` bytes (rwx, all "ret") with the
// entry at 0; versions 3 to 5 get one module in its upper half.
BootSpec minimal_boot_spec(unsigned version, uint64_t size = 0x4000);

// A version 5 title for guest code run with the linked-modules start: code
// in [0, 0x2000) (entry at kGuestEntry), data in [0x2000, 0x4000), and one
// linked module in [0x4000, 0x6000) whose initialiser only returns 0.
inline constexpr uint64_t kGuestEntry = 0x1000;
inline constexpr uint64_t kGuestData = 0x2000;
inline constexpr uint64_t kGuestModule = 0x4000;
BootSpec guest_code_title();

} // namespace ks::test

#include "tools/ks_prepare/self_reader.h"

#include "tools/ks_prepare/byte_order.h"
#include "tools/ks_prepare/fail.h"
#include "tools/ks_prepare/file_io.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace ks {
namespace {

constexpr uint32_t kSelfMagic = 0x1D3D154F;
constexpr uint64_t kSelfHeaderSize = 32;
constexpr uint64_t kSelfEntrySize = 32;
constexpr uint64_t kSelfEntryHasPhdr = 0x800;
constexpr uint64_t kSelfEntryEncrypted = 0x2;
constexpr uint64_t kSelfEntryCompressed = 0x8;
// Zeros a SELF's flat image may hold that the file does not supply (the
// alignment gaps between segments are a few pages).
constexpr uint64_t kMaxUnsuppliedBytes = 64ull << 20;

// The reader's message for input that is neither; its wording names eboot.bin.
constexpr const char* kNeitherSelfNorElf =
    "expected PS4 SELF or ELF (eboot.bin is neither: encrypted or damaged dump?)";

// End of the program header table and of every segment's file bytes.
uint64_t flat_image_length(const Elf64_Ehdr& header, const std::vector<Elf64_Phdr>& phs) {
    uint64_t length = header.phoff + kPhdrSize * header.phnum;  // bounded by parse_elf_headers
    for (const auto& ph : phs) {
        if (ph.offset > kImageLimit || ph.filesz > kImageLimit)
            fail("probe image exceeds 512 MiB limit");
        length = std::max(length, ph.offset + ph.filesz);
    }
    if (length > kImageLimit) fail("probe image exceeds 512 MiB limit");
    return length;
}

} // namespace

void parse_elf_headers(const uint8_t* data, size_t size, size_t position, Elf64_Ehdr& header,
                       std::vector<Elf64_Phdr>& program_headers) {
    if (position > size || size - position < kElfHeaderSize) fail("ELF header out of bounds");
    const uint8_t* p = data + position;
    static constexpr uint8_t kIdent[7] = {0x7F, 'E', 'L', 'F', 2, 1, 1};
    if (std::memcmp(p, kIdent, sizeof(kIdent)) != 0 || read_u16_le(p + 18) != 62)
        fail("expected little-endian x86-64 ELF");
    std::memcpy(header.ident, p, 16);
    header.type = read_u16_le(p + 16);
    header.machine = read_u16_le(p + 18);
    header.version = read_u32_le(p + 20);
    header.entry = read_u64_le(p + 24);
    header.phoff = read_u64_le(p + 32);
    header.shoff = read_u64_le(p + 40);
    header.flags = read_u32_le(p + 48);
    header.ehsize = read_u16_le(p + 52);
    header.phentsize = read_u16_le(p + 54);
    header.phnum = read_u16_le(p + 56);
    header.shentsize = read_u16_le(p + 58);
    header.shnum = read_u16_le(p + 60);
    header.shstrndx = read_u16_le(p + 62);
    if (header.phnum < 1 || header.phnum > 255 || header.phentsize != kPhdrSize)
        fail("unsupported program headers");
    if (!range_fits(header.phoff, kPhdrSize * header.phnum, size - position))
        fail("program headers out of bounds");
    program_headers.clear();
    for (uint16_t i = 0; i < header.phnum; ++i) {
        const uint8_t* q = p + header.phoff + kPhdrSize * i;
        Elf64_Phdr ph;
        ph.type = read_u32_le(q);
        ph.flags = read_u32_le(q + 4);
        ph.offset = read_u64_le(q + 8);
        ph.vaddr = read_u64_le(q + 16);
        ph.paddr = read_u64_le(q + 24);
        ph.filesz = read_u64_le(q + 32);
        ph.memsz = read_u64_le(q + 40);
        ph.align = read_u64_le(q + 48);
        program_headers.push_back(ph);
    }
}

void parse_self_or_elf(std::span<const uint8_t> input, std::vector<uint8_t>& elf,
                       Elf64_Ehdr& header, std::vector<Elf64_Phdr>& program_headers,
                       std::vector<uint32_t>& missing) {
    if (input.size() < 4) fail("file too short");
    missing.clear();
    const uint8_t* data = input.data();
    const size_t size = input.size();

    if (std::memcmp(data, "\x7F" "ELF", 4) == 0) {
        parse_elf_headers(data, size, 0, header, program_headers);
        const uint64_t length = flat_image_length(header, program_headers);
        if (size < length) fail("ELF image truncated");
        elf.assign(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(length));
        return;
    }
    if (read_u32_le(data) != kSelfMagic)
        fail(kNeitherSelfNorElf);

    if (size < kSelfHeaderSize) fail("SELF header truncated");
    const uint64_t entries = read_u16_le(data + 24);
    const uint64_t elf_pos = (entries + 1) * kSelfEntrySize;
    parse_elf_headers(data, size, elf_pos, header, program_headers);
    const uint64_t header_end = header.phoff + kPhdrSize * header.phnum;
    const uint64_t length = flat_image_length(header, program_headers);
    if (!range_fits(elf_pos, header_end, size)) fail("SELF header end out of bounds");
    // Every entry and every required segment is checked before the image is
    // allocated: the program headers alone may claim hundreds of megabytes
    // that a short, damaged file never supplies.
    struct Copy {
        uint64_t from;
        uint64_t to;
        uint64_t size;
    };
    std::vector<Copy> copies;
    std::vector<std::pair<uint64_t, uint64_t>> covered{{0, header_end}};
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t at = kSelfHeaderSize + kSelfEntrySize * i;
        if (!range_fits(at, kSelfEntrySize, size)) fail("SELF segment entry out of bounds");
        const uint64_t flags = read_u64_le(data + at);
        const uint64_t offset = read_u64_le(data + at + 8);
        const uint64_t file_size = read_u64_le(data + at + 16);
        const uint64_t mem_size = read_u64_le(data + at + 24);
        if (!(flags & kSelfEntryHasPhdr)) continue;
        if (flags & (kSelfEntryEncrypted | kSelfEntryCompressed))
            fail("encrypted/compressed SELF segment is unsupported");
        const uint64_t index = (flags >> 20) & 0xFFF;
        if (index >= header.phnum) fail("invalid segment index");
        const Elf64_Phdr& ph = program_headers[index];
        if (file_size != ph.filesz || file_size != mem_size) fail("unsupported blocked segment layout");
        if (!range_fits(offset, file_size, size) || !range_fits(ph.offset, file_size, length))
            fail("SELF segment copy out of bounds");
        copies.push_back({offset, ph.offset, file_size});
        covered.emplace_back(ph.offset, file_size);
    }

    for (uint32_t i = 0; i < program_headers.size(); ++i) {
        const Elf64_Phdr& ph = program_headers[i];
        if (ph.filesz == 0) continue;
        const bool supplied = std::any_of(covered.begin(), covered.end(), [&](const auto& r) {
            return range_inside(ph.offset, ph.filesz, r.first, r.second);
        });
        if (supplied) continue;
        missing.push_back(i);
        if (ph.type == PT_LOAD || ph.type == PT_DYNAMIC || ph.type == PT_SCE_DYNLIBDATA ||
            ph.type == PT_SCE_RELRO)
            fail("required segment " + std::to_string(i) + " is unavailable");
    }

    // The image holds the headers and the segments the file supplies, at the
    // ELF's offsets; a segment it leaves out is never read and adds nothing.
    // Between them only alignment gaps are zeros in a real file: offsets that
    // would make the image mostly zeros the file never supplies are refused.
    uint64_t image_length = header_end;
    for (uint32_t i = 0; i < program_headers.size(); ++i)
        if (std::find(missing.begin(), missing.end(), i) == missing.end())
            image_length = std::max(image_length, program_headers[i].offset + program_headers[i].filesz);
    std::sort(covered.begin(), covered.end());
    uint64_t supplied = 0, reached = 0;
    for (const auto& [start, bytes] : covered) {
        const uint64_t end = std::min(start + bytes, image_length);
        if (end > std::max(start, reached)) supplied += end - std::max(start, reached);
        reached = std::max(reached, end);
    }
    if (image_length - supplied > kMaxUnsuppliedBytes)
        fail("SELF segment offsets leave more than 64 MiB that the file does not supply");

    elf.clear();
    elf.reserve(image_length);
    prefer_huge_pages(elf);
    elf.resize(image_length, 0);
    std::memcpy(elf.data(), data + elf_pos, header_end);
    for (const Copy& copy : copies)
        if (copy.size) std::memcpy(elf.data() + copy.to, data + copy.from, copy.size);
}

namespace {

bool is_plain_elf(std::span<const uint8_t> input) {
    return input.size() >= 4 && std::memcmp(input.data(), "\x7F" "ELF", 4) == 0;
}

// The checked length of a plain ELF's flat image, its headers read into `c`.
uint64_t plain_elf_length(std::span<const uint8_t> input, ConvertedElf& c) {
    parse_elf_headers(input.data(), input.size(), 0, c.header, c.ph);
    const uint64_t length = flat_image_length(c.header, c.ph);
    if (input.size() < length) fail("ELF image truncated");
    return length;
}

ConvertedElf convert_into_buffer(std::span<const uint8_t> input) {
    ConvertedElf c;
    std::vector<uint8_t> elf;
    parse_self_or_elf(input, elf, c.header, c.ph, c.missing);
    c.elf = std::move(elf);
    return c;
}

} // namespace

ConvertedElf convert_self_or_elf(const std::vector<uint8_t>& input) {
    return convert_into_buffer(input);
}

ConvertedElf convert_module(const std::vector<uint8_t>& input, const std::string& file) {
    try {
        return convert_self_or_elf(input);
    } catch (const std::exception& e) {
        const std::string reason = e.what() == std::string_view(kNeitherSelfNorElf)
                                       ? "expected PS4 SELF or ELF (encrypted or damaged module?)"
                                       : e.what();
        fail(file + ": " + reason);
    }
}

ConvertedElf convert_self_or_elf(std::vector<uint8_t>&& input) {
    if (!is_plain_elf(input)) return convert_into_buffer(input);
    ConvertedElf c;
    input.resize(plain_elf_length(input, c));
    c.elf = std::move(input);
    return c;
}

ConvertedElf convert_self_or_elf(std::span<const uint8_t> input) {
    if (!is_plain_elf(input)) return convert_into_buffer(input);
    ConvertedElf c;
    c.elf = ElfBytes::borrowed(input.first(plain_elf_length(input, c)));
    return c;
}

} // namespace ks

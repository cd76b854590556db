// PS4 SELF and plain ELF executables into a flat ELF image with its headers.
#pragma once

#include "tools/ks_prepare/elf_format.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ks {

// The flat ELF image's bytes: a buffer of its own, or a view of bytes that
// outlive it (the executable's mapped file). A copy always owns its bytes.
class ElfBytes {
public:
    ElfBytes() = default;
    ElfBytes(std::vector<uint8_t> owned) : owned_(std::move(owned)), view_(owned_) {}
    static ElfBytes borrowed(std::span<const uint8_t> bytes) {
        ElfBytes b;
        b.view_ = bytes;
        return b;
    }
    ElfBytes(const ElfBytes& other) : owned_(other.view_.begin(), other.view_.end()), view_(owned_) {}
    ElfBytes(ElfBytes&& other) noexcept : owned_(std::move(other.owned_)), view_(std::exchange(other.view_, {})) {}
    ElfBytes& operator=(ElfBytes other) noexcept {
        owned_ = std::move(other.owned_);
        view_ = std::exchange(other.view_, {});
        return *this;
    }

    const uint8_t* data() const { return view_.data(); }
    size_t size() const { return view_.size(); }
    uint8_t operator[](size_t i) const { return view_[i]; }
    operator std::span<const uint8_t>() const { return view_; }

private:
    std::vector<uint8_t> owned_;
    std::span<const uint8_t> view_;
};

// A converted executable or module: the flat ELF image and its headers.
struct ConvertedElf {
    ElfBytes elf;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> ph;
    std::vector<uint32_t> missing;
};

void parse_elf_headers(const uint8_t* data, size_t size, size_t position, Elf64_Ehdr& header,
                       std::vector<Elf64_Phdr>& program_headers);

// `missing` receives the program headers whose file bytes a SELF does not carry.
void parse_self_or_elf(std::span<const uint8_t> input, std::vector<uint8_t>& elf,
                       Elf64_Ehdr& header, std::vector<Elf64_Phdr>& program_headers,
                       std::vector<uint32_t>& missing);

ConvertedElf convert_self_or_elf(const std::vector<uint8_t>& input);
// The same for a system module read from `file` ("libc.prx"): a failure names
// the module and why, in one line ("libc.prx: SELF header truncated").
ConvertedElf convert_module(const std::vector<uint8_t>& input, const std::string& file);
// The same, taking over the bytes of a plain ELF instead of copying them.
ConvertedElf convert_self_or_elf(std::vector<uint8_t>&& input);
// The same over bytes that outlive the result (a mapped file): a plain ELF's
// image is a view of them, a SELF's is built in a buffer of its own.
ConvertedElf convert_self_or_elf(std::span<const uint8_t> input);

} // namespace ks

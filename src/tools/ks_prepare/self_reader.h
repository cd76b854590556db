// PS4 SELF and plain ELF executables into a flat ELF image with its headers.
#pragma once

#include "tools/ks_prepare/elf_format.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ks {

// A converted executable or module: the flat ELF image and its headers.
struct ConvertedElf {
    std::vector<uint8_t> elf;
    Elf64_Ehdr header{};
    std::vector<Elf64_Phdr> ph;
    std::vector<uint32_t> missing;
};

void parse_elf_headers(const uint8_t* data, size_t size, size_t position, Elf64_Ehdr& header,
                       std::vector<Elf64_Phdr>& program_headers);

// `missing` receives the program headers whose file bytes a SELF does not carry.
void parse_self_or_elf(const std::vector<uint8_t>& input, std::vector<uint8_t>& elf,
                       Elf64_Ehdr& header, std::vector<Elf64_Phdr>& program_headers,
                       std::vector<uint32_t>& missing);

ConvertedElf convert_self_or_elf(const std::vector<uint8_t>& input);
// The same for a system module read from `file` ("libc.prx"): a failure names
// the module and why, in one line ("libc.prx: SELF header truncated").
ConvertedElf convert_module(const std::vector<uint8_t>& input, const std::string& file);
// The same, taking over the bytes of a plain ELF instead of copying them.
ConvertedElf convert_self_or_elf(std::vector<uint8_t>&& input);

} // namespace ks

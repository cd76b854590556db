// The SHA-256 of the executable's memory image, compared with the digest of
// the supported game to tell a reference dump from a custom one.
#pragma once

#include "tools/ks_prepare/elf_format.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ks {

// The digest of the load segments laid out at their vaddr in a zero-filled
// buffer as large as the highest vaddr + memsz, each taking at most its
// memory size of file bytes.
std::string memory_image_digest(std::span<const uint8_t> elf, const std::vector<Elf64_Phdr>& phs);

// The build's reference digest ("" when the build names none).
const char* reference_image_sha256();

} // namespace ks

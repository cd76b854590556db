#pragma once

// In-process SPIR-V checks for tests: validation against the Vulkan 1.3
// environment and disassembly for text comparisons.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ks::test {

/// Empty when the module is valid; otherwise every validator message, one a line.
std::string ValidateSpirv(std::span<const std::uint32_t> words);

/// The module as assembly text with friendly names (%uint, %main, ...), no
/// header comment. A module that cannot be parsed gives the error text
/// prefixed with "error: ".
std::string DisassembleSpirv(std::span<const std::uint32_t> words);

/// Test expectations on one module: it validates, and its disassembly holds
/// every text of `present` and none of `absent`. Failures print the text.
void ExpectValidModuleWith(std::span<const std::uint32_t> words,
                           const std::vector<std::string>& present,
                           const std::vector<std::string>& absent = {});

} // namespace ks::test

#pragma once

// GCN machine code for tests, made by an independent assembler: LLVM's
// AMDGPU llvm-mc for the console's GPU generation (bonaire).
//
//   auto words = Shader::Gcn::Testing::Assemble("v_add_f32 v1, v2, v3\ns_endpgm\n");
//   auto listing = Shader::Gcn::Testing::AssembleListing(source);   // text + words per line
//
// LLVM 15 does not disassemble this generation; the listing (the text LLVM
// prints back for each encoding it made) is its reading of the words.
//
// Assembler diagnostics are thrown as std::runtime_error with LLVM's message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Shader::Gcn::Testing {

/// One instruction as LLVM prints it back, with its encoding. Listings take
/// no labels (branch offsets as numbers).
struct AssembledInst {
    std::string text; ///< canonical text, e.g. "v_add_f32_e32 v1, v2, v3"
    std::vector<std::uint32_t> words;
};

/// Whether the assembler was found when the tests were configured.
bool AssemblerAvailable();

std::vector<AssembledInst> AssembleListing(std::string_view source);

/// Each line assembled on its own (one instruction per line, no labels): the
/// listing entry of every line LLVM accepts, none for a line it refuses.
std::vector<std::optional<AssembledInst>> AssembleEach(const std::vector<std::string>& lines);

/// The words of all instructions of `source`, in order; branches may name labels.
std::vector<std::uint32_t> Assemble(std::string_view source);

} // namespace Shader::Gcn::Testing

// Module header sections, debug names, and the final assembly.

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

#include <algorithm>
#include <stdexcept>

#include <xxhash.h>

namespace Shader::Backend::SPIRV {

namespace {
constexpr std::uint32_t kGeneratorWord = 0; // no registered generator id
constexpr std::uint32_t kSpirvVersion16 = 0x00010600;
} // namespace

Module::Module(std::uint32_t version) : version_{version} {
    // The mask covers the top and bottom bytes, which must be zero: 0x00010500 passes and
    // 0x00010501 does not. The second test rejects a major version of 0.
    if ((version & 0xFF0000FFu) != 0 || version < 0x00010000) {
        throw std::invalid_argument("SPIR-V version word must be 0x00MMmm00");
    }
}

Module::~Module() = default;

// Hashes the raw bytes of the key, hence the length in bytes and not in words.
std::size_t Module::WordsHash::operator()(const Words& words) const noexcept {
    return static_cast<std::size_t>(XXH3_64bits(words.data(), words.size() * sizeof(std::uint32_t)));
}

// Completes the instruction that begins at out[start] and runs to the end of out. The count in the
// upper half of the header word includes the header word itself.
void Module::Seal(Words& out, std::size_t start, spv::Op op) {
    const std::size_t count = out.size() - start;
    // The count field has 16 bits. Cutting the words off before throwing leaves the section ending
    // on a whole instruction.
    if (count > 0xFFFF) {
        out.resize(start);
        throw std::length_error("SPIR-V instruction longer than 65535 words");
    }
    out[start] = static_cast<std::uint32_t>(count) << spv::WordCountShift |
                 static_cast<std::uint32_t>(op);
}

// Every write of an instruction into a function body goes through this check, so code_ cannot gain
// words between functions.
Words& Module::Code() {
    if (!in_function_) {
        throw std::logic_error("SPIR-V instruction emitted outside a function");
    }
    return code_;
}

void Module::AddCapability(spv::Capability capability) {
    const auto value = static_cast<std::uint32_t>(capability);
    if (std::find(declared_capabilities_.begin(), declared_capabilities_.end(), value) !=
        declared_capabilities_.end()) {
        return;
    }
    declared_capabilities_.push_back(value);
    Write(capabilities_, spv::Op::OpCapability, capability);
}

void Module::AddExtension(std::string_view name) {
    if (std::find(declared_extensions_.begin(), declared_extensions_.end(), name) !=
        declared_extensions_.end()) {
        return;
    }
    declared_extensions_.emplace_back(name);
    Write(extensions_, spv::Op::OpExtension, name);
}

// A module has a single memory model, so a later call replaces the earlier one.
void Module::SetMemoryModel(spv::AddressingModel addressing, spv::MemoryModel memory) {
    memory_model_.clear();
    Write(memory_model_, spv::Op::OpMemoryModel, addressing, memory);
}

void Module::AddEntryPoint(spv::ExecutionModel model, Id function, std::string_view name,
                           std::span<const Id> interfaces) {
    // From SPIR-V 1.4 on, an id may not be repeated in the interface list. The order of first
    // appearance is kept: 5, 7, 5 becomes 5, 7.
    std::vector<Id> unique;
    unique.reserve(interfaces.size());
    for (const Id id : interfaces) {
        if (std::find(unique.begin(), unique.end(), id) == unique.end()) {
            unique.push_back(id);
        }
    }
    Write(entry_points_, spv::Op::OpEntryPoint, model, function, name, unique);
}

Id Module::ImportExtSet(ExtSet set, std::string_view import_name, std::string_view extension) {
    // A reference into the table, so the assignment below also records the import for later calls.
    Id& id = ext_sets_[static_cast<std::size_t>(set)];
    if (id) {
        return id;
    }
    id = Id{next_id_++};
    Write(ext_imports_, spv::Op::OpExtInstImport, id, import_name);
    // Non-semantic sets are part of the core language from 1.6 on.
    const bool non_semantic = import_name.starts_with("NonSemantic.");
    if (!extension.empty() && !(non_semantic && version_ >= kSpirvVersion16)) {
        AddExtension(extension);
    }
    return id;
}

// The header expands the same table into the getter declarations and the ExtSet enumerators, so a
// set added there reaches all three.
#define KS_SPV_EXT_SET(Set, ImportName, Extension)                                                 \
    Id Module::Get##Set() {                                                                        \
        return ImportExtSet(ExtSet::Set, ImportName, Extension);                                   \
    }
#include "gpu/shader_recompiler/backend/spirv/module_builder/ext_inst_table.inc"
#undef KS_SPV_EXT_SET

// Names are not checked for repeats: naming a shared type twice writes two OpName instructions for
// one id.
Id Module::Name(Id target, std::string_view name) {
    Write(debug_names_, spv::Op::OpName, target, name);
    return target;
}

void Module::MemberName(Id struct_type, std::uint32_t member, std::string_view name) {
    Write(debug_names_, spv::Op::OpMemberName, struct_type, member, name);
}

// Shares declared_ with the types and constants but cannot use Declare, which would write into the
// declarations; strings belong in an earlier section. The opcode at the front keeps their keys
// apart from the others.
Id Module::String(std::string_view text) {
    key_.clear();
    key_.push_back(static_cast<std::uint32_t>(spv::Op::OpString));
    PutOperand(key_, text);
    if (const auto it = declared_.find(key_); it != declared_.end()) {
        return it->second;
    }
    const Id id{next_id_++};
    Write(debug_strings_, spv::Op::OpString, id, text);
    declared_.emplace(key_, id);
    return id;
}

std::vector<std::uint32_t> Module::Assemble() const {
    if (in_function_) {
        throw std::logic_error("SPIR-V module assembled with a function still open");
    }
    // Value words lie two apart, each followed by its parent label. One still at 0 was never
    // patched.
    for (const DeferredPhi& phi : deferred_phis_) {
        for (std::uint32_t i = 0; i < phi.count; ++i) {
            if (code_[phi.operands_at + 2 * std::size_t{i}] == 0) {
                throw std::logic_error("SPIR-V deferred phi left without a value");
            }
        }
    }
    // This is the output order and the order SPIR-V requires, so the entries must not be
    // rearranged.
    const Words* const header_sections[] = {
        &capabilities_,   &extensions_,  &ext_imports_, &memory_model_, &entry_points_,
        &execution_modes_, &debug_strings_, &debug_names_, &annotations_, &declarations_,
    };
    // The 5 stands for the header words: magic number, version, generator, id bound and a reserved
    // 0.
    std::size_t total = 5 + code_.size();
    for (const Words* section : header_sections) {
        total += section->size();
    }
    for (const VariableInsertion& insertion : variable_insertions_) {
        total += insertion.words.size();
    }

    std::vector<std::uint32_t> words;
    words.reserve(total);
    // next_id_ is one above the highest id handed out, which is exactly the bound the header asks
    // for.
    words.insert(words.end(), {spv::MagicNumber, version_, kGeneratorWord, next_id_, 0u});
    for (const Words* section : header_sections) {
        words.insert(words.end(), section->begin(), section->end());
    }
    // Function code, with each function's variables at the top of its first block.
    std::size_t copied = 0;
    // Functions are written one after another, so the positions only rise and one pass is enough.
    // With insertions at 12 and 40, words 0 to 11 are copied, then the first variables, words 12
    // to 39, and the second variables.
    for (const VariableInsertion& insertion : variable_insertions_) {
        words.insert(words.end(), code_.begin() + static_cast<std::ptrdiff_t>(copied),
                     code_.begin() + static_cast<std::ptrdiff_t>(insertion.at));
        words.insert(words.end(), insertion.words.begin(), insertion.words.end());
        copied = insertion.at;
    }
    // Copies what follows the last insertion, or all of code_ when no function has variables.
    words.insert(words.end(), code_.begin() + static_cast<std::ptrdiff_t>(copied), code_.end());
    return words;
}

} // namespace Shader::Backend::SPIRV

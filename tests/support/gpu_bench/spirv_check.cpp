/*
 * Runs SPIRV-Tools in process on a module's words and turns the outcome into text for tests.
 * Validation and disassembly each build their own tools object and gather diagnostics through one
 * shared callback. The expectation helper disassembles first, so each failed check can print the
 * module beside its message.
 */
#include "spirv_check.h"

#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

namespace ks::test {

namespace {
// The returned callback keeps a reference to messages, so that string must stay alive through each
// tools call that can report; both callers hold it as a local.
spvtools::MessageConsumer Collect(std::string& messages) {
    return [&messages](spv_message_level_t, const char*, const spv_position_t& position,
                       const char* message) {
        messages += "word ";
        messages += std::to_string(position.index);
        messages += ": ";
        messages += message;
        messages += '\n';
    };
}
} // namespace

std::string ValidateSpirv(std::span<const std::uint32_t> words) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string messages;
    tools.SetMessageConsumer(Collect(messages));
    spvtools::ValidatorOptions options;
    // A failure that reported nothing still gets a line, because an empty result would read as
    // valid.
    if (!tools.Validate(words.data(), words.size(), options) && messages.empty()) {
        messages = "invalid module\n";
    }
    return messages;
}

std::string DisassembleSpirv(std::span<const std::uint32_t> words) {
    spvtools::SpirvTools tools{SPV_ENV_VULKAN_1_3};
    std::string messages;
    tools.SetMessageConsumer(Collect(messages));
    std::string text;
    const std::uint32_t options =
        SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES | SPV_BINARY_TO_TEXT_OPTION_NO_HEADER;
    if (!tools.Disassemble(words.data(), words.size(), &text, options)) {
        return "error: " + messages;
    }
    return text;
}

void ExpectValidModuleWith(std::span<const std::uint32_t> words,
                           const std::vector<std::string>& present,
                           const std::vector<std::string>& absent) {
    const std::string text = DisassembleSpirv(words);
    EXPECT_EQ(ValidateSpirv(words), "") << text;
    for (const std::string& needle : present) {
        EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
    }
    for (const std::string& needle : absent) {
        EXPECT_EQ(text.find(needle), std::string::npos) << needle << "\n" << text;
    }
}

} // namespace ks::test

/*
 * Appends literal strings and optional image operands to a caller's vector of SPIR-V words. Image
 * operands are gathered by chained Add calls, which keep them in call order next to a combined
 * mask; WriteTo puts them in bit order. A rejected Add throws before it changes the set.
 */
#include "gpu/shader_recompiler/backend/spirv/module_builder/operands.h"

#include <bit>
#include <stdexcept>

namespace Shader::Backend::SPIRV {

void PutOperand(Words& out, std::string_view text) {
    const std::size_t start = out.size();
    // Four bytes take 4 / 4 + 1 = 2 words, the second holding only the terminator.
    out.resize(start + StringWordCount(text), 0);
    // Little-endian byte order within each word, as SPIR-V defines it; the
    // zero fill provides the terminator and the padding.
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[start + i / 4] |= std::uint32_t{static_cast<unsigned char>(text[i])} << (8 * (i % 4));
    }
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask operand) {
    return Add(operand, Id{}, Id{});
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask operand, Id value) {
    return Add(operand, value, Id{});
}

ImageOperands& ImageOperands::Add(spv::ImageOperandsMask operand, Id first, Id second) {
    const auto bit = static_cast<std::uint32_t>(operand);
    // Zero fails here too. WriteTo matches entries by single bits, so a combined mask would lose
    // its ids.
    if (!std::has_single_bit(bit)) {
        throw std::invalid_argument("ImageOperands: one operand bit at a time");
    }
    if ((mask_ & bit) != 0) {
        throw std::invalid_argument("ImageOperands: operand given twice");
    }
    if (count_ == entries_.size()) {
        throw std::length_error("ImageOperands: too many operands");
    }
    mask_ |= bit;
    entries_[count_++] = Entry{bit, first, second};
    return *this;
}

void ImageOperands::WriteTo(Words& out) const {
    // An empty set writes no mask word at all.
    if (mask_ == 0) {
        return;
    }
    out.push_back(mask_);
    // Operands follow in the order of their mask bits, lowest first.
    for (std::uint32_t rest = mask_; rest != 0; rest &= rest - 1) {
        // Isolates the lowest set bit: 0b1010 gives 0b0010, and the loop step then leaves 0b1000.
        const std::uint32_t bit = rest & (~rest + 1);
        for (std::uint32_t i = 0; i < count_; ++i) {
            if (entries_[i].bit != bit) {
                continue;
            }
            if (entries_[i].first) {
                out.push_back(entries_[i].first.value);
            }
            if (entries_[i].second) {
                out.push_back(entries_[i].second.value);
            }
        }
    }
}

} // namespace Shader::Backend::SPIRV

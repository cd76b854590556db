// Types, constants and global variables: each type and constant is declared
// once, keyed by its opcode and operands.

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "gpu/shader_recompiler/backend/spirv/module_builder/module.h"

namespace Shader::Backend::SPIRV {

// Looks key_ up and writes the instruction only on a miss. The caller must have filled key_ just
// before, because every declaration reuses that buffer, and op must equal key_[0]: the lookup goes
// by the key, while the written header word goes by op.
Id Module::Declare(spv::Op op, bool has_result_type) {
    // key_ holds [opcode, operands...]; with a result type, operand 0 is it.
    if (const auto it = declared_.find(key_); it != declared_.end()) {
        return it->second;
    }
    // The id is taken only on a miss, so asking again for a known declaration does not raise the
    // bound.
    const Id id{next_id_++};
    const std::size_t start = declarations_.size();
    // Holds the place of the header word, which Seal fills in once the length is known.
    declarations_.push_back(0);
    // SPIR-V puts the result type ahead of the result id, so the id goes in behind key_[1]. A key
    // of [OpConstant, 3, 5] with new id 9 is written as header, 3, 9, 5.
    if (has_result_type) {
        declarations_.push_back(key_[1]);
        declarations_.push_back(id.value);
        declarations_.insert(declarations_.end(), key_.begin() + 2, key_.end());
    } else {
        declarations_.push_back(id.value);
        declarations_.insert(declarations_.end(), key_.begin() + 1, key_.end());
    }
    // Seal throws for an instruction that is too long, after cutting its words off again.
    // Recording the key only afterwards means that no key can lead to an id that was never
    // declared.
    Seal(declarations_, start, op);
    declared_.emplace(key_, id);
    return id;
}

namespace {
// Rebuilds key from scratch as the opcode followed by the operand words. The leading opcode keeps
// apart declarations with equal operands, such as the true and false constants of one bool type.
template <typename... Operands>
void MakeKey(Words& key, spv::Op op, const Operands&... operands) {
    key.clear();
    key.push_back(static_cast<std::uint32_t>(op));
    (PutOperand(key, operands), ...);
}
} // namespace

Id Module::TypeVoid() {
    MakeKey(key_, spv::Op::OpTypeVoid);
    return Declare(spv::Op::OpTypeVoid, false);
}

Id Module::TypeBool() {
    MakeKey(key_, spv::Op::OpTypeBool);
    return Declare(spv::Op::OpTypeBool, false);
}

// Signedness is part of the key, so signed and unsigned integers of one width are two types with
// two ids.
Id Module::TypeInt(std::uint32_t width, bool is_signed) {
    if (width != 8 && width != 16 && width != 32 && width != 64) {
        throw std::invalid_argument("SPIR-V integer width must be 8, 16, 32 or 64");
    }
    MakeKey(key_, spv::Op::OpTypeInt, width, is_signed ? 1u : 0u);
    const Id id = Declare(spv::Op::OpTypeInt, false);
    // Lets Scalar find the width and signedness from the id alone. For a type declared before,
    // emplace keeps the existing, equal entry.
    scalars_.emplace(id.value, ScalarInfo{false, is_signed, width});
    return id;
}

Id Module::TypeFloat(std::uint32_t width) {
    if (width != 16 && width != 32 && width != 64) {
        throw std::invalid_argument("SPIR-V float width must be 16, 32 or 64");
    }
    MakeKey(key_, spv::Op::OpTypeFloat, width);
    const Id id = Declare(spv::Op::OpTypeFloat, false);
    scalars_.emplace(id.value, ScalarInfo{true, false, width});
    return id;
}

// Vectors are not entered in scalars_, so the numeric Constant overloads reject them; their
// constants come from ConstantComposite.
Id Module::TypeVector(Id component_type, std::uint32_t count) {
    MakeKey(key_, spv::Op::OpTypeVector, component_type, count);
    return Declare(spv::Op::OpTypeVector, false);
}

Id Module::TypeMatrix(Id column_type, std::uint32_t count) {
    MakeKey(key_, spv::Op::OpTypeMatrix, column_type, count);
    return Declare(spv::Op::OpTypeMatrix, false);
}

// The length is compared by id and not by number. Equal lengths share an array type only when
// their constants share an integer type, since a signed 4 and an unsigned 4 have different ids.
Id Module::TypeArray(Id element_type, Id length) {
    MakeKey(key_, spv::Op::OpTypeArray, element_type, length);
    return Declare(spv::Op::OpTypeArray, false);
}

Id Module::TypeRuntimeArray(Id element_type) {
    MakeKey(key_, spv::Op::OpTypeRuntimeArray, element_type);
    return Declare(spv::Op::OpTypeRuntimeArray, false);
}

// Equal member lists give the same id, so a decoration or member name put on the result applies to
// every user of that list.
Id Module::TypeStruct(std::span<const Id> members) {
    MakeKey(key_, spv::Op::OpTypeStruct, members);
    return Declare(spv::Op::OpTypeStruct, false);
}

// Goes around declared_ in both directions: it neither looks up an existing structure nor records
// this one, so a later TypeStruct with the same members does not return it.
Id Module::TypeStructDistinct(std::span<const Id> members) {
    const Id id{next_id_++};
    Write(declarations_, spv::Op::OpTypeStruct, id, members);
    return id;
}

Id Module::TypePointer(spv::StorageClass storage_class, Id pointee) {
    MakeKey(key_, spv::Op::OpTypePointer, storage_class, pointee);
    return Declare(spv::Op::OpTypePointer, false);
}

Id Module::TypeFunction(Id return_type, std::span<const Id> parameters) {
    MakeKey(key_, spv::Op::OpTypeFunction, return_type, parameters);
    return Declare(spv::Op::OpTypeFunction, false);
}

Id Module::TypeImage(Id sampled_type, spv::Dim dim, std::uint32_t depth, bool arrayed,
                     bool multisampled, std::uint32_t sampled, spv::ImageFormat format) {
    MakeKey(key_, spv::Op::OpTypeImage, sampled_type, dim, depth, arrayed ? 1u : 0u,
            multisampled ? 1u : 0u, sampled, format);
    return Declare(spv::Op::OpTypeImage, false);
}

Id Module::TypeSampler() {
    MakeKey(key_, spv::Op::OpTypeSampler);
    return Declare(spv::Op::OpTypeSampler, false);
}

Id Module::TypeSampledImage(Id image_type) {
    MakeKey(key_, spv::Op::OpTypeSampledImage, image_type);
    return Declare(spv::Op::OpTypeSampledImage, false);
}

Id Module::ConstantTrue(Id bool_type) {
    MakeKey(key_, spv::Op::OpConstantTrue, bool_type);
    return Declare(spv::Op::OpConstantTrue, true);
}

Id Module::ConstantFalse(Id bool_type) {
    MakeKey(key_, spv::Op::OpConstantFalse, bool_type);
    return Declare(spv::Op::OpConstantFalse, true);
}

// Knows only the ids returned by TypeInt and TypeFloat. The reference points into a hash map that
// moves entries when it grows, so it must not be kept across the declaration of another scalar
// type.
const Module::ScalarInfo& Module::Scalar(Id type) const {
    const auto it = scalars_.find(type.value);
    if (it == scalars_.end()) {
        throw std::invalid_argument("SPIR-V constant of a type that is not a scalar number");
    }
    return it->second;
}

// bits is the value extended to 64 bits. value_negative is needed beside it because -1 and the
// largest unsigned 64-bit value have the same bits.
Id Module::IntegerConstant(Id type, std::uint64_t bits, bool value_negative) {
    const ScalarInfo& info = Scalar(type);
    if (info.is_float) {
        throw std::invalid_argument("SPIR-V integer constant given for a float type");
    }
    // Every 64-bit pattern fits a 64-bit type, and shifting by 64 below would be undefined.
    if (info.width < 64) {
        // The value must fit the width read as unsigned or as two's complement.
        const std::uint64_t limit = std::uint64_t{1} << info.width;
        const std::int64_t signed_value = static_cast<std::int64_t>(bits);
        // For width 8 the limit is 256, so values from -128 to 255 pass, while -129 and 256 throw.
        const bool fits = value_negative
                              ? signed_value >= -static_cast<std::int64_t>(limit / 2)
                              : bits < limit;
        if (!fits) {
            throw std::out_of_range("SPIR-V integer constant does not fit its type");
        }
        // Drops the sign extension above the width: -1 at width 8 becomes 0xFF, so it shares one
        // constant with 255 of the same type.
        bits &= limit - 1;
    }
    std::uint32_t words[2] = {static_cast<std::uint32_t>(bits), static_cast<std::uint32_t>(bits >> 32)};
    // Literals narrower than a word are sign-extended for signed types and
    // zero-extended otherwise.
    if (info.width < 32 && info.is_signed && (bits >> (info.width - 1)) != 0) {
        // For a signed 8-bit -1, bits is 0xFF with bit 7 set, and the word becomes 0xFFFFFFFF.
        words[0] |= ~((std::uint32_t{1} << info.width) - 1);
    }
    // A 64-bit literal takes two words, low word first; narrower ones take one.
    MakeKey(key_, spv::Op::OpConstant, type,
            LiteralWords{std::span<const std::uint32_t>{words, info.width == 64 ? 2u : 1u}});
    return Declare(spv::Op::OpConstant, true);
}

Id Module::Constant(Id type, std::uint32_t value) {
    return IntegerConstant(type, value, false);
}

Id Module::Constant(Id type, std::int32_t value) {
    return IntegerConstant(type, static_cast<std::uint64_t>(std::int64_t{value}), value < 0);
}

Id Module::Constant(Id type, std::uint64_t value) {
    return IntegerConstant(type, value, false);
}

Id Module::Constant(Id type, std::int64_t value) {
    return IntegerConstant(type, static_cast<std::uint64_t>(value), value < 0);
}

// Rounds to the width of the type without a range check, unlike the integer overloads: a value too
// large for the width becomes infinity. Constants are shared by bit pattern, so 0.0 and -0.0 stay
// separate.
Id Module::Constant(Id type, double value) {
    const ScalarInfo& info = Scalar(type);
    if (!info.is_float) {
        throw std::invalid_argument("SPIR-V float constant given for an integer type");
    }
    std::uint32_t words[2]{};
    std::uint32_t count = 1;
    switch (info.width) {
    case 16:
        // The 16 bits sit in the low half of the word with zeros above; 1.0 gives 0x00003C00.
        words[0] = std::bit_cast<std::uint16_t>(static_cast<_Float16>(value));
        break;
    case 32:
        words[0] = std::bit_cast<std::uint32_t>(static_cast<float>(value));
        break;
    default: {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        words[0] = static_cast<std::uint32_t>(bits);
        words[1] = static_cast<std::uint32_t>(bits >> 32);
        count = 2;
        break;
    }
    }
    MakeKey(key_, spv::Op::OpConstant, type, LiteralWords{std::span<const std::uint32_t>{words, count}});
    return Declare(spv::Op::OpConstant, true);
}

Id Module::Constant(Id type, float value) {
    // Exact for every width: widening a float to double loses nothing.
    return Constant(type, static_cast<double>(value));
}

// Constituents are compared by id, which works as a comparison by value for constants that were
// themselves declared through the shared table.
Id Module::ConstantComposite(Id type, std::span<const Id> constituents) {
    MakeKey(key_, spv::Op::OpConstantComposite, type, constituents);
    return Declare(spv::Op::OpConstantComposite, true);
}

Id Module::ConstantNull(Id type) {
    MakeKey(key_, spv::Op::OpConstantNull, type);
    return Declare(spv::Op::OpConstantNull, true);
}

// Goes into the declarations and not into the function code, so it can be called with no function
// open and its id can be used in any function.
Id Module::OpUndef(Id type) {
    MakeKey(key_, spv::Op::OpUndef, type);
    return Declare(spv::Op::OpUndef, true);
}

// Variables are not shared: two calls with equal arguments make two variables. Function storage is
// refused because such variables must stand in a function's first block, which AddLocalVariable
// takes care of.
Id Module::AddGlobalVariable(Id pointer_type, spv::StorageClass storage_class, Id initializer) {
    if (storage_class == spv::StorageClass::Function) {
        throw std::invalid_argument("SPIR-V Function variables belong to a function");
    }
    const Id id{next_id_++};
    if (initializer) {
        Write(declarations_, spv::Op::OpVariable, pointer_type, id, storage_class, initializer);
    } else {
        Write(declarations_, spv::Op::OpVariable, pointer_type, id, storage_class);
    }
    return id;
}

} // namespace Shader::Backend::SPIRV

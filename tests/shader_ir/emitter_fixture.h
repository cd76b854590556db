/*
 * Checks the emitter by text: a test calls it, the block it wrote to is printed, and the print is
 * compared with an expected string. While the fixture's fields are initialized, each operand is
 * appended to the input block and entered in a name map, which the printing helpers read to show
 * operands by name. The emission macro expands inside a test body and swaps in a fresh block and
 * emitter before each case, so cases stay independent and numbering restarts at %0. The stop macro
 * keeps the current block, since a death test runs its statement in a child process.
 */
#pragma once

// What the emitter tests share: named input values of every type in a block
// of their own, an emitter appending to a second block, and tables of
// emissions with their expected listings or stop messages.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "shader_ir/emission_listing.h"
#include "shader_ir/ir_graph.h"

namespace Shader::IR::Testing {

class EmitterTest : public ::testing::Test {
protected:
    /// An instruction of `type` in the input block, printed as `name`.
    Value Input(Type type, const std::string& name) {
        Inst* inst = nullptr;
        switch (type) {
        // The helper undef is an argument of the append call, so it lands in the block before the
        // conversion that uses it. It gets no name, which does no harm because listings cover the
        // emission block.
        case Type::F16:
            inst = &*inputs->AppendNewInst(Opcode::BitCastF16U16, {Undef(Opcode::UndefU16)});
            break;
        case Type::F64:
            inst = &*inputs->AppendNewInst(Opcode::ConvertF64F32, {Undef(Opcode::UndefF32)});
            break;
        case Type::F32x2:
            inst = &*inputs->AppendNewInst(Opcode::CompositeConstructF32x2,
                                           {Value{1.0f}, Value{2.0f}});
            break;
        case Type::F32x3:
            inst = &*inputs->AppendNewInst(Opcode::CompositeConstructF32x3,
                                           {Value{1.0f}, Value{2.0f}, Value{3.0f}});
            break;
        case Type::F32x4:
            inst = &*inputs->AppendNewInst(Opcode::CompositeConstructF32x4,
                                           {Value{1.0f}, Value{2.0f}, Value{3.0f}, Value{4.0f}});
            break;
        default:
            inst = &*inputs->AppendNewInst(UndefOf(type), {});
            break;
        }
        // Names are keyed by instruction, so two inputs with the same type and content, such as
        // fv4 and gv4, still print differently.
        names[inst] = name;
        return Value{inst};
    }

    std::string Listing() const {
        return ListInstructions(*block, names);
    }
    std::string Name(const Value& value) const {
        return ListValue(value, *block, names);
    }

    // Declaration order matters from here on: the initializers of p to gv4 call Input, which needs
    // the graph, the input block and the name map to exist already.
    IrGraph graph{2};
    Block* inputs = graph[0];
    // The emission macro replaces this pointer and the emitter together. Changing only one would
    // make Listing print a block that the emitter does not write to.
    Block* block = graph[1];
    ValueNames names;
    IREmitter ir{*block};

    const U1 p = Input(Type::U1, "p");
    const U8 u8 = Input(Type::U8, "u8");
    const U16 u16 = Input(Type::U16, "u16");
    const U32 a = Input(Type::U32, "a");
    const U32 b = Input(Type::U32, "b");
    const U32 c = Input(Type::U32, "c");
    const U64 a64 = Input(Type::U64, "a64");
    const U64 b64 = Input(Type::U64, "b64");
    const F16 h = Input(Type::F16, "h");
    const F32 f = Input(Type::F32, "f");
    const F32 g = Input(Type::F32, "g");
    const F32 k = Input(Type::F32, "k");
    const F64 d = Input(Type::F64, "d");
    const F64 e = Input(Type::F64, "e");
    const Value v2 = Input(Type::U32x2, "v2");
    const Value w2 = Input(Type::U32x2, "w2");
    const Value v3 = Input(Type::U32x3, "v3");
    const Value v4 = Input(Type::U32x4, "v4");
    const Value fv2 = Input(Type::F32x2, "fv2");
    const Value fv3 = Input(Type::F32x3, "fv3");
    const Value fv4 = Input(Type::F32x4, "fv4");
    const Value gv4 = Input(Type::F32x4, "gv4");

private:
    Value Undef(Opcode op) {
        return Value{&*inputs->AppendNewInst(op, {})};
    }
    static Opcode UndefOf(Type type) {
        switch (type) {
        case Type::U1:
            return Opcode::UndefU1;
        case Type::U8:
            return Opcode::UndefU8;
        case Type::U16:
            return Opcode::UndefU16;
        case Type::U32:
            return Opcode::UndefU32;
        case Type::U64:
            return Opcode::UndefU64;
        case Type::F32:
            return Opcode::UndefF32;
        case Type::U32x2:
            return Opcode::UndefU32x2;
        case Type::U32x3:
            return Opcode::UndefU32x3;
        case Type::U32x4:
            return Opcode::UndefU32x4;
        default:
            // This failure is not fatal, so Input goes on and appends a Void instruction.
            ADD_FAILURE() << "no input of type " << NameOf(type);
            return Opcode::Void;
        }
    }
};

/// One emission and the listing it must leave, then "=> <returned value>".
struct EmitCase {
    const char* name;
    // Runs after the macro has replaced the emitter; a lambda that captures by reference reaches
    // the new one through the fixture.
    std::function<Value()> emit;
    // Instructions are joined by "; ". A case that emits nothing and returns its operand f reads
    // "=> f".
    const char* listing;
};

/// One emission that must stop, and a pattern of its message.
struct StopCase {
    const char* name;
    std::function<void()> emit;
    // A regular expression searched for in the child's error output, so part of the message is
    // enough.
    const char* message;
};

} // namespace Shader::IR::Testing

/// Runs each case on an empty emission block and compares the listing.
#define KS_EXPECT_EMISSIONS(cases)                                                                 \
    for (const auto& emit_case : cases) {                                                          \
        SCOPED_TRACE(emit_case.name);                                                              \
        block = graph.AddBlock();                                                                  \
        ir = IREmitter{*block};                                                                    \
        const Value result = emit_case.emit();                                                     \
        const std::string listing = Listing();                                                     \
        EXPECT_EQ((listing.empty() ? "" : listing + " ") + "=> " + Name(result),                   \
                  emit_case.listing);                                                              \
    }

/// Runs each case in a death test and matches its message.
#define KS_EXPECT_STOPS(cases)                                                                     \
    for (const auto& stop_case : cases) {                                                          \
        SCOPED_TRACE(stop_case.name);                                                              \
        EXPECT_DEATH(stop_case.emit(), stop_case.message);                                         \
    }

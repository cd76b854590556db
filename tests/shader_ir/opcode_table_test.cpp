// The opcode table against an independent listing of every opcode's number,
// name and signature (opcode_signatures.txt), and the side-effect set.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <magic_enum/magic_enum.hpp>

#include "gpu/shader_recompiler/ir/opcodes.h"

// Checks the opcode table against a text listing that gives one opcode per line. ReadSignatures
// loads the listing through ParseSignature, and the first test walks it in step with the opcode
// numbers, comparing names, result types and argument types, with TypeFromName turning the listed
// type names into types. The other two tests do not read the listing: one holds the argument
// counts of chosen opcodes, the other compares the side-effect query with number ranges for the
// whole table.
template <>
struct magic_enum::customize::enum_range<Shader::IR::Opcode> {
    static constexpr int min = 0;
    // Has to reach the highest opcode number, 417 for 418 opcodes, because enum_cast finds no
    // enumerator beyond this bound.
    static constexpr int max = 511;
};

namespace Shader::IR {
namespace {

struct Signature {
    size_t number;
    std::string name;
    std::vector<std::string> args;
    std::string result;
};

// Splits "<number> <name>(<a>, <b>) -> <result>".
bool ParseSignature(const std::string& line, Signature& sig) {
    const size_t space = line.find(' ');
    const size_t open = line.find('(');
    // Searches for the whole separator, so its position marks both the end of the arguments and,
    // five characters on, the start of the result.
    const size_t close = line.find(") -> ");
    if (space == std::string::npos || open == std::string::npos || close == std::string::npos ||
        !(space < open && open < close)) {
        return false;
    }
    // For "7 Foo(U32, U64) -> Void" the marks are 1, 5 and 14: the name is the 3 characters from
    // 2, the arguments the 8 from 6, and the result starts at 19.
    sig.number = std::stoul(line.substr(0, space));
    sig.name = line.substr(space + 1, open - space - 1);
    sig.result = line.substr(close + 5);
    std::stringstream args{line.substr(open + 1, close - open - 1)};
    std::string arg;
    // An empty argument list makes the first getline fail, so args stays empty instead of gaining
    // one blank entry.
    while (std::getline(args, arg, ',')) {
        arg.erase(0, arg.find_first_not_of(' '));
        sig.args.push_back(arg);
    }
    return true;
}

std::vector<Signature> ReadSignatures() {
    std::ifstream file{KS_OPCODE_SIGNATURES};
    EXPECT_TRUE(file) << KS_OPCODE_SIGNATURES;
    std::vector<Signature> signatures;
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        Signature sig{};
        // The ASSERT macros need a function returning void, so a malformed line is reported here
        // and still appended, with number 0.
        EXPECT_TRUE(ParseSignature(line, sig)) << line;
        signatures.push_back(std::move(sig));
    }
    return signatures;
}

// A single type bit from its name, found through the type names themselves.
Type TypeFromName(const std::string& name) {
    if (name == "Void") {
        return Type::Void;
    }
    // Tries one-bit types only, so a joined name such as "U32|F32" is not found and ends in the
    // failure below.
    for (u32 bit = 0; bit < NUM_TYPE_BITS; ++bit) {
        if (NameOf(static_cast<Type>(1u << bit)) == name) {
            return static_cast<Type>(1u << bit);
        }
    }
    ADD_FAILURE() << "unknown type name " << name;
    return Type::Void;
}

TEST(IrOpcodeTable, EveryOpcodeRoundTripsThroughTheTable) {
    const std::vector<Signature> signatures = ReadSignatures();
    // Both counts must be changed along with the listing when an opcode is added or removed.
    ASSERT_EQ(signatures.size(), 418u);
    ASSERT_EQ(NUM_OPCODES, 418u);
    for (size_t i = 0; i < signatures.size(); ++i) {
        const Signature& sig = signatures[i];
        // Index and number must agree, which rules out gaps and duplicates in the listing.
        ASSERT_EQ(sig.number, i) << "listing out of order at " << sig.name;
        const Opcode op = static_cast<Opcode>(sig.number);
        SCOPED_TRACE(sig.name);

        EXPECT_EQ(NameOf(op), sig.name);
        EXPECT_EQ(fmt::format("{}", op), sig.name);
        // The enumerator of that name has that number.
        const auto by_name = magic_enum::enum_cast<Opcode>(sig.name);
        ASSERT_TRUE(by_name.has_value());
        EXPECT_EQ(*by_name, op);

        EXPECT_EQ(TypeOf(op), TypeFromName(sig.result));
        ASSERT_EQ(NumArgsOf(op), sig.args.size());
        // Goes on past the signature's end: the unused argument slots must read as Void.
        for (size_t a = 0; a < MAX_ARG_COUNT; ++a) {
            const Type expected = a < sig.args.size() ? TypeFromName(sig.args[a]) : Type::Void;
            EXPECT_EQ(ArgTypeOf(op, a), expected) << "argument " << a;
        }
    }
}

TEST(IrOpcodeTable, ArgumentCountsAtTheEdges) {
    const std::pair<Opcode, size_t> cases[] = {
        {Opcode::Phi, 0},
        {Opcode::Void, 0},
        {Opcode::Memtime, 0},
        {Opcode::DebugPrint, 5},
        {Opcode::ImageSampleRaw, 6},
        {Opcode::ImageGradient, 6},
        {Opcode::CompositeShuffleU32x4, 6},
        {Opcode::BufferAtomicCmpSwap32, 4},
    };
    for (const auto& [op, count] : cases) {
        EXPECT_EQ(NumArgsOf(op), count) << NameOf(op);
    }
    // The spelling is the enumerator's own and has to match letter for letter.
    EXPECT_EQ(NameOf(Opcode::ReadTcsGenericOuputAttribute), "ReadTcsGenericOuputAttribute");
    EXPECT_EQ(static_cast<u32>(Opcode::ReadTcsGenericOuputAttribute), 63u);
}

// Checks both directions, so an opcode that gains a side effect fails just like one that loses it.
// The ranges are by number: inserting an opcode shifts the ones behind it, and the ranges must
// move too.
TEST(IrOpcodeTable, SideEffectsAreExactlyTheListedRanges) {
    // Inclusive opcode-number ranges of the opcodes that must never be removed.
    const std::pair<u32, u32> effect_ranges[] = {
        {2, 7}, {10, 15}, {19, 45}, {58, 58}, {60, 60}, {62, 62}, {98, 130}, {384, 398},
    };
    for (u32 number = 0; number < NUM_OPCODES; ++number) {
        bool expected = false;
        for (const auto& [first, last] : effect_ranges) {
            expected |= number >= first && number <= last;
        }
        EXPECT_EQ(MayHaveSideEffects(static_cast<Opcode>(number)), expected)
            << NameOf(static_cast<Opcode>(number));
    }
    // These name their opcodes, so they still hold the right ones if the numbering and the ranges
    // above shift together.
    EXPECT_TRUE(MayHaveSideEffects(Opcode::ConditionRef));
    EXPECT_TRUE(MayHaveSideEffects(Opcode::StoreBufferU8));
    EXPECT_FALSE(MayHaveSideEffects(Opcode::SetScalarRegister));
    EXPECT_FALSE(MayHaveSideEffects(Opcode::LoadBufferU32));
    EXPECT_FALSE(MayHaveSideEffects(Opcode::DataAppend));
}

} // namespace
} // namespace Shader::IR

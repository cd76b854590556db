// Gather routines made from descriptions: their code, what they gather from
// tables in host memory, how a description survives the store, and the
// descriptions that are refused before any code is made.
#include <sys/mman.h>

#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "walker_support.h"

namespace Shader::Srt {
namespace {

using Testing::Disassemble;
using Testing::PutPointer;

// Pins the exact code for the smallest useful routine. The flattened size is 18 because words 0 to
// 15 hold the registers and the two gathered words follow at 16 and 17.
TEST(WalkerRoutine, RootRegisterTwoWithDwordsZeroAndFour) {
    WalkWriter w;
    w.Enter();
    w.Imm(2);
    w.Gather();
    w.Imm(0);
    w.FlatIndex(16);
    w.Gather();
    w.Imm(4);
    w.FlatIndex(17);
    w.Leave();
    const auto routine = RegisterWalkerCode(w.Take(), 18);
    ASSERT_TRUE(routine);
    // Dword positions become byte displacements: register 2 gives 0x08, table dword 4 gives 0x10,
    // flat words 16 and 17 give 0x40 and 0x44. The loaded pointer is cut to 48 bits before its
    // first use, and the push and pop around the table give rdi back its outer value.
    EXPECT_THAT(Disassemble(*routine),
                ::testing::ElementsAre("push rdi", "mov rdi, [rdi+0x08]", "mov r10, 0xFFFFFFFFFFFF",
                                       "and rdi, r10", "mov r10d, [rdi]", "mov [rsi+0x40], r10d",
                                       "mov r10d, [rdi+0x10]", "mov [rsi+0x44], r10d", "pop rdi",
                                       "ret"));
}

// The length of expected also sets the flattened size in the test below, so a case has to gather
// into consecutive words from 16 without gaps.
struct GatherCase {
    const char* name;
    std::function<void(WalkWriter&)> write;
    std::vector<u32> expected; ///< flattened words 16 and up
};

TEST(WalkerRoutine, GathersFromTwoLevelTables) {
    // Registers: s[2:3] -> first table; first table dword 2 -> second table.
    std::vector<u32> second(64);
    // Each word names its table and its index, so a wrong result shows which load went astray:
    // 0xB028 is dword 40 of the second table.
    for (u32 i = 0; i < second.size(); ++i) {
        second[i] = 0xB000 + i;
    }
    std::vector<u32> first(16);
    for (u32 i = 0; i < first.size(); ++i) {
        first[i] = 0xA000 + i;
    }
    // Overwrites dwords 2 and 3 of the first table, so no case can expect 0xA002 or 0xA003 from
    // it.
    PutPointer(first, 2, second.data());
    // The guest's upper pointer bits (above 48) are not part of the address.
    first[3] |= 0xABCD0000;
    std::vector<u32> registers(16);
    PutPointer(registers, 2, first.data());
    // A small operand for the computed offsets, which read it as Flat(5).
    registers[5] = 7;

    const GatherCase cases[] = {
        {"immediate offsets",
         [](WalkWriter& w) {
             // Outside any table, Enter takes its offset in the registers, so Imm(2) means the
             // pointer in s[2:3].
             w.Enter(); w.Imm(2);
             w.Gather(); w.Imm(1); w.FlatIndex(16);
             w.Gather(); w.Imm(9); w.FlatIndex(17);
             w.Leave();
         },
         {0xA001, 0xA009}},
        {"second level after the first level's words",
         [](WalkWriter& w) {
             w.Enter(); w.Imm(2);
             w.Gather(); w.Imm(0); w.FlatIndex(16);
             // Inside the first table the same Imm(2) means that table's dwords 2 and 3, which
             // point to the second table.
             w.Enter(); w.Imm(2);
             w.Gather(); w.Imm(3); w.FlatIndex(17);
             w.Gather(); w.Imm(40); w.FlatIndex(18);
             w.Leave();
             w.Gather(); w.Imm(15); w.FlatIndex(19); // the first table again
             w.Leave();
         },
         {0xA000, 0xB003, 0xB028, 0xA00F}},
        {"offset user data 5 plus 3",
         [](WalkWriter& w) {
             w.Enter(); w.Imm(2);
             // Expressions are written operator first, then operands: 7 + 3 = 10 selects 0xA00A.
             w.Gather(); w.Expr(ExprOp::IAdd); w.Flat(5); w.Imm(3); w.FlatIndex(16);
             w.Leave();
         },
         {0xA00A}},
        {"offset arithmetic over gathered words",
         [](WalkWriter& w) {
             w.Enter(); w.Imm(2);
             w.Gather(); w.Imm(4); w.FlatIndex(16); // 0xA004
             w.Enter(); w.Imm(2);
             // (0xA004 & 0xF) * 3 = 12; 12 - ud5(7) = 5; max(5, ud5) = 7; 7 << 2 = 28; 28 ^ 1 = 29
             w.Gather();
             // The outermost operator comes first, so six operators open before the first operand
             // pair, Flat(16) and 0xF, closes the And. The remaining five operands then complete
             // IMul, ISub, UMax, ShiftLeft and Xor in that order. The result 29 is 0x1D, hence
             // 0xB01D. Flat(16) is the word gathered just above, so that gather has to come first.
             w.Expr(ExprOp::Xor); w.Expr(ExprOp::ShiftLeft); w.Expr(ExprOp::UMax);
             w.Expr(ExprOp::ISub); w.Expr(ExprOp::IMul); w.Expr(ExprOp::And); w.Flat(16); w.Imm(0xF);
             w.Imm(3); w.Flat(5); w.Flat(5); w.Imm(2); w.Imm(1);
             w.FlatIndex(17);
             // bits 4..7 of 0xA004 = 0; | 0x30 = 48; min(48, ~0) = 48 -> 0xB030
             w.Gather();
             // The extract takes its start bit, 4, from an immediate and its width, 7, from user
             // data; those bits of 0xA004 are zero. Not of 0 is the largest u32, so UMin keeps its
             // other operand, 48.
             w.Expr(ExprOp::UMin); w.Expr(ExprOp::Or);
             w.Expr(ExprOp::BitFieldUExtract); w.Flat(16); w.Imm(4); w.Flat(5);
             w.Imm(0x30); w.Expr(ExprOp::Not); w.Imm(0);
             w.FlatIndex(18);
             // computed shift count: 1 << ud5 = 128 >> 2 = 32
             w.Gather();
             w.Expr(ExprOp::ShiftRight); w.Expr(ExprOp::ShiftLeft); w.Imm(1); w.Flat(5); w.Imm(2);
             w.FlatIndex(19);
             w.Leave();
             w.Leave();
         },
         {0xA004, 0xB01D, 0xB030, 0xB020}},
    };
    for (const GatherCase& c : cases) {
        SCOPED_TRACE(c.name);
        WalkWriter w;
        c.write(w);
        const u32 size = 16 + static_cast<u32>(c.expected.size());
        const auto routine = RegisterWalkerCode(w.Take(), size);
        ASSERT_TRUE(routine);
        // The filler differs from every expected word, so a store that never happened cannot pass
        // as a gathered value.
        std::vector<u32> flat(size, 0xDEAD);
        // The registers have to be in the flattened buffer as well, since offsets such as Flat(5)
        // are defined over the flattened user data.
        std::copy(registers.begin(), registers.end(), flat.begin());
        RunWalker(routine->address, registers.data(), flat.data());
        EXPECT_EQ(std::vector<u32>(flat.begin() + 16, flat.end()), c.expected);
        // Gathering may write only from word 16 on; the registers in front must come out
        // unchanged.
        EXPECT_TRUE(std::equal(registers.begin(), registers.end(), flat.begin()));
    }
}

/// Every mapping of the process that is writable and executable at once.
std::vector<std::string> WritableExecutableMappings() {
    std::ifstream maps{"/proc/self/maps"};
    std::vector<std::string> found;
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream fields{line};
        std::string range, perms;
        // The second field of a maps line holds the permissions, such as "r-xp", with write at
        // index 1 and execute at index 2.
        fields >> range >> perms;
        if (perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x') {
            found.push_back(line);
        }
    }
    return found;
}

Info MakeInfo(const std::vector<u32>& registers) {
    return Info{HwStage::Compute, SwStage::Compute, 0x1234, 0, registers};
}

// The store keeps the description, and restoring makes the code from it again. Mappings are
// checked before the first routine, after running it and after the restore, so a region left both
// writable and executable at any of these points fails the test.
TEST(WalkerRoutine, DescriptionSurvivesStoreAndRestoreWithTheSameCode) {
    std::vector<u32> table(8);
    table[6] = 0x600D;
    std::vector<u32> registers(16);
    PutPointer(registers, 0, table.data());

    EXPECT_THAT(WritableExecutableMappings(), ::testing::IsEmpty());
    Info source{HwStage::Compute, SwStage::Compute, 0x1234, 0, registers};
    WalkWriter w;
    w.Enter(); w.Imm(0);
    w.Gather(); w.Imm(6); w.FlatIndex(16);
    w.Leave();
    // 16 registers plus one gathered word; the size is set before the walker is installed and the
    // buffer refreshed.
    source.srt_info.flattened_bufsize_dw = 17;
    ASSERT_TRUE(source.InstallWalker(w.Take()));
    source.RefreshFlatBuf();
    EXPECT_EQ(source.flattened_ud_data.size(), 17u);
    EXPECT_EQ(source.flattened_ud_data[16], 0x600Du);
    EXPECT_THAT(WritableExecutableMappings(), ::testing::IsEmpty());

    std::vector<u8> stored;
    source.Serialize(stored);
    // Starts with stages and numbers unlike the source's, but with the same registers, so that its
    // walker reaches the same table.
    Info restored{HwStage::Vertex, SwStage::Vertex, 0, 0, registers};
    ASSERT_TRUE(restored.Restore(stored));
    EXPECT_THAT(WritableExecutableMappings(), ::testing::IsEmpty());
    EXPECT_NE(restored.srt_info.walker_func, source.srt_info.walker_func);
    // walker_func_size counts the bytes of the description, while walker_code_size counts those of
    // the machine code.
    EXPECT_EQ(restored.srt_info.walker_func_size, source.walker_description.size());
    EXPECT_EQ(restored.walker_description, source.walker_description);
    ASSERT_EQ(restored.walker_code_size, source.walker_code_size);
    // The two routines lie at different addresses, so equal bytes also show that the code does not
    // depend on where it is placed. The size assertion above keeps the comparison within both
    // routines.
    EXPECT_EQ(0, std::memcmp(reinterpret_cast<const void*>(restored.srt_info.walker_func),
                             reinterpret_cast<const void*>(source.srt_info.walker_func),
                             source.walker_code_size));
    // Changing the table after the store shows that the restored routine loads from memory and
    // does not replay a stored word.
    table[6] = 0x700D;
    restored.RefreshFlatBuf();
    EXPECT_EQ(restored.flattened_ud_data[16], 0x700Du);
}

TEST(WalkerRoutine, DamagedDescriptionsAreRejectedBeforeAnyCode) {
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u32 flat_size;
        const char* reason;
    };
    // With a flattened size of 17, word 16 is the only one a gather may write: 17 is past the end
    // and 3 is a register. The oversized case consists of leave steps, so its expected reason also
    // requires the length check to come before the steps are read.
    const Case cases[] = {
        {"unknown step", {0x07}, 17, "unknown step"},
        {"unknown offset operation", {0x01, 0x7F, 0x02}, 17, "unknown offset operation"},
        {"truncated immediate", {0x01, 0x01, 0x02, 0x00}, 17, "truncated offset expression"},
        {"truncated flat index", {0x01, 0x01, 0, 0, 0, 0, 0x03, 0x01, 0, 0, 0, 0, 0x10}, 17,
         "truncated step"},
        {"missing operand", {0x01, 0x10, 0x01, 0, 0, 0, 0}, 17, "truncated offset expression"},
        {"gathered word past the buffer",
         {0x01, 0x01, 0, 0, 0, 0, 0x03, 0x01, 0, 0, 0, 0, 17, 0, 0x02}, 17,
         "gathered word outside the flattened user data"},
        {"gathered over a register",
         {0x01, 0x01, 0, 0, 0, 0, 0x03, 0x01, 0, 0, 0, 0, 3, 0, 0x02}, 17,
         "gathered word outside the flattened user data"},
        {"offset read past the buffer", {0x01, 0x02, 40, 0, 0x02}, 17,
         "offset read outside the flattened user data"},
        {"left without entering", {0x02}, 17, "table left that was not entered"},
        {"entered and not left", {0x01, 0x01, 0, 0, 0, 0}, 17, "table entered and not left"},
        {"oversized", std::vector<u8>(MAX_WALK_BYTES + 1, 0x02), 17,
         "description larger than a routine may be"},
    };
    std::vector<u8> deep;
    // The <= opens one table more than allowed. None is left again, so the depth has to be
    // reported before the missing leaves are.
    for (u32 i = 0; i <= MAX_TABLE_DEPTH; ++i) {
        deep.insert(deep.end(), {0x01, 0x01, 0, 0, 0, 0});
    }
    std::vector<u8> nested{0x01};
    // One operator beyond the limit and no operand at the end: the depth limit has to be hit
    // before the truncation is noticed.
    for (u32 i = 0; i <= MAX_EXPR_DEPTH; ++i) {
        nested.push_back(0x03); // Not
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ValidateWalk(c.bytes, c.flat_size), c.reason);
        ::testing::internal::CaptureStderr();
        // Registration has to refuse the same bytes by itself and log the reason that ValidateWalk
        // returned.
        EXPECT_FALSE(RegisterWalkerCode(c.bytes, c.flat_size));
        EXPECT_THAT(::testing::internal::GetCapturedStderr(),
                    ::testing::HasSubstr(std::string{"Gather routine description rejected: "} + c.reason));
    }
    EXPECT_EQ(ValidateWalk(deep, 17), "tables nested too deeply");
    EXPECT_EQ(ValidateWalk(nested, 17), "offset expression nested too deeply");

    // Stored in a shader record: the record is refused.
    std::vector<u32> registers(16);
    Info source = MakeInfo(registers);
    source.srt_info.flattened_bufsize_dw = 17;
    source.flattened_ud_buf.resize(17);
    // Matches the one-byte description passed to Serialize below.
    source.srt_info.walker_func_size = 1;
    std::vector<u8> stored;
    source.Serialize(stored, std::vector<u8>{0x07});
    Info target = MakeInfo(registers);
    EXPECT_FALSE(target.Restore(stored));
    // A refused record must leave no routine address behind.
    EXPECT_EQ(target.srt_info.walker_func, 0u);
}

} // namespace
} // namespace Shader::Srt

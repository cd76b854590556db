// Extended user-data flattening on hand-built IR whose user data points at
// tables in host memory: the flattened words each read gets, the words the
// routine then gathers, and the reads that stay unflattened.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gpu/shader_recompiler/info.h"
#include "gpu/shader_recompiler/ir/ir_emitter.h"
#include "gpu/shader_recompiler/ir/passes/flatten_extended_userdata.h"
#include "gpu/shader_recompiler/ir/passes/resource_discovery.h"
#include "shader_ir/ir_graph.h"

namespace Shader::Optimization {
namespace {

using IR::Opcode;
using IR::ScalarReg;
using IR::Value;

// Splits a host address into two dwords, low half first, at `at` and `at + 1`, the (lo, hi) order
// in which Pointer() pairs words. There is no bounds check, so `at + 1` must lie inside `words`.
void PutPointer(std::vector<u32>& words, size_t at, const void* pointer) {
    const auto value = reinterpret_cast<std::uint64_t>(pointer);
    words[at] = static_cast<u32>(value);
    words[at + 1] = static_cast<u32>(value >> 32);
}

/// One block of IR; user data s[2:3] points at `table`, whose dwords 30-31 point
/// at `second`; s5 holds 7.
struct Flatten {
    // The dword values name their origin: 0xA000 + i is dword i of the first table and 0xB000 + i
    // is dword i of the second, so a gathered 0xB005 can only be dword 5 behind the second-level
    // pointer.
    Flatten() : info{HwStage::Compute, SwStage::Compute, 0xABCD, 0x10000, user_data} {
        program.blocks = graph.Blocks();
        program.post_order_blocks = graph.Blocks();
        for (u32 i = 0; i < table.size(); ++i) {
            table[i] = 0xA000 + i;
            second[i] = 0xB000 + i;
        }
        // Must follow the fill, which would otherwise overwrite dwords 30 and 31. Raw addresses of
        // the vectors' storage are kept here, so neither table may be resized afterwards.
        PutPointer(table, 30, second.data());
        PutPointer(user_data, 2, table.data());
        user_data[5] = 7;
    }

    Value Ud(u32 reg) { return ir.GetUserData(ScalarReg{reg}); }
    Value Pointer(Value lo, Value hi) { return ir.CompositeConstruct(lo, hi); }
    Value Root() { return Pointer(Ud(2), Ud(3)); }
    // ReadConst offsets count dwords, not bytes: offset 4 reads 0xA004.
    Value Read(Value pointer, Value offset) { return ir.ReadConst(pointer, IR::U32{offset}); }
    Value Read(Value pointer, u32 offset) { return Read(pointer, ir.Imm32(offset)); }

    /// Runs the pass; the flattened word of each read.
    std::vector<u32> Run(const std::vector<Value>& reads) {
        // The words are assigned by the pass, so the offsets can be asked for only after it.
        // TryInst() is dereferenced unchecked: the values in `reads` must be instructions, not
        // immediates. A read that was left unflattened reports 0.
        FlattenExtendedUserdataPass(program);
        std::vector<u32> offsets;
        for (const Value& read : reads) {
            offsets.push_back(GetFlatbufOffset(*read.TryInst()));
        }
        return offsets;
    }
    std::vector<u32> Gathered() const {
        // Drops the 16 words of user data at the front, so element n here is flattened word 16 +
        // n.
        return {info.flattened_ud_data.begin() + 16, info.flattened_ud_data.end()};
    }

    // Declaration order is initialization order and matters here: `info` is built from
    // `user_data`, `program` from `info`, and `ir` from the first block of `graph`.
    std::vector<u32> user_data = std::vector<u32>(16, 0);
    std::vector<u32> table = std::vector<u32>(64);
    std::vector<u32> second = std::vector<u32>(64);
    IR::Testing::IrGraph graph{1};
    Info info;
    IR::Program program{info};
    IR::IREmitter ir{*graph[0]};
};

/// Stand for the halves of the second table's address in expected words.
constexpr u32 kPointerLo = 0xFFFF0001;
constexpr u32 kPointerHi = 0xFFFF0002;

struct FlattenCase {
    const char* name;
    /// Builds the reads; returns those whose words are checked.
    std::function<std::vector<Value>(Flatten&)> build;
    // In the order `build` returns its reads; 0 means left unflattened, which cannot be mistaken
    // for a gathered word because those start at 16.
    std::vector<u32> offsets;
    std::vector<u32> gathered; ///< flattened words 16 and up
};

TEST(FlattenUserData, ReadsGetFlattenedWordsAndTheRoutineGathersThem) {
    const std::vector<FlattenCase> cases = {
        {"no constant reads: no routine", [](Flatten& f) {
             // A plain user-data read needs no table access, so it must not cause a routine to be
             // made.
             f.Ud(4);
             return std::vector<Value>{};
         }, {}, {}},
        {"same pointer and offset share a word", [](Flatten& f) {
             return std::vector{f.Read(f.Root(), 4), f.Read(f.Root(), 4)};
         }, {16, 16}, {0xA004}},
        {"offsets 3, 1, 2 gathered in ascending order", [](Flatten& f) {
             // Words follow the table offset, not the order of the reads: offset 1 gets word 16, 2
             // gets 17 and 3 gets 18.
             return std::vector{f.Read(f.Root(), 3), f.Read(f.Root(), 1), f.Read(f.Root(), 2)};
         }, {18, 16, 17}, {0xA001, 0xA002, 0xA003}},
        {"offset folded from immediates", [](Flatten& f) {
             return std::vector{f.Read(f.Root(), f.ir.IAdd(f.ir.Imm32(4u), f.ir.Imm32(1u))),
                                f.Read(f.Root(), 5)};
         }, {16, 16}, {0xA005}},
        {"second level after the first level's words", [](Flatten& f) {
             // The first table's offsets 9, 30 and 31 take words 16, 17 and 18. The read through
             // the loaded pointer comes after all of them, in word 19, since its address is known
             // only once words 17 and 18 are.
             const Value root = f.Root();
             const Value lo = f.Read(root, 30);
             const Value hi = f.Read(root, 31);
             return std::vector{f.Read(f.Pointer(lo, hi), 5), f.Read(root, 9)};
         }, {19, 16}, {0xA009, kPointerLo, kPointerHi, 0xB005}},
        {"offset from user data", [](Flatten& f) {
             // s5 holds 7, so the offset is 7 + 3 = 10 and the word gathered is 0xA00A.
             return std::vector{f.Read(f.Root(), f.ir.IAdd(IR::U32{f.Ud(5)}, f.ir.Imm32(3u)))};
         }, {16}, {0xA00A}},
        {"offset from a gathered word", [](Flatten& f) {
             // The offset is (0xA000 & 0xF) + 6 = 6. The index word has to be gathered before the
             // read that depends on it, hence words 16 and 17 although the dependent read is
             // returned first.
             const Value index = f.Read(f.Root(), 0); // 0xA000
             return std::vector{
                 f.Read(f.Root(), f.ir.IAdd(f.ir.BitwiseAnd(IR::U32{index}, f.ir.Imm32(0xFu)),
                                           f.ir.Imm32(6u))),
                 index};
         }, {17, 16}, {0xA000, 0xA006}},
        {"marked constant-buffer reads through a descriptor in user data", [](Flatten& f) {
             const Value handle = f.ir.CompositeConstruct(f.Ud(2), f.Ud(3), f.Ud(8), f.Ud(9));
             const Value read = f.ir.ReadConstBuffer(handle, f.ir.Imm32(6u), {});
             // The flag is or-ed in so that whatever flags the emitter set on the instruction
             // stay.
             read.TryInst()->SetFlags(read.TryInst()->Flags<u64>() | READ_CONST_BUFFER_SHARP_SOURCE);
             return std::vector{read};
         }, {16}, {0xA006}},
        {"lane-read pointer left unflattened", [](Flatten& f) {
             return std::vector{f.Read(f.Pointer(f.ir.ReadFirstLane(IR::U32{f.Ud(2)}), f.Ud(3)), 1)};
         }, {0}, {}},
        {"pointer halves not loaded left unflattened", [](Flatten& f) {
             return std::vector{
                 f.Read(f.Pointer(f.ir.IMul(IR::U32{f.Ud(2)}, f.ir.Imm32(2u)), f.Ud(3)), 1)};
         }, {0}, {}},
        {"high half from another register left unflattened", [](Flatten& f) {
             // s5 does not follow s2, so the two registers do not form one pointer.
             return std::vector{f.Read(f.Pointer(f.Ud(2), f.Ud(5)), 1)};
         }, {0}, {}},
        {"high half from another word of the table left unflattened", [](Flatten& f) {
             // Dwords 30 and 29 are not a low half followed by its high half, so the read through
             // them gets 0. The halves are still ordinary reads of the first table and keep their
             // words: offset 29 in word 16 (0xA01D) and offset 30 in word 17.
             const Value root = f.Root();
             const Value lo = f.Read(root, 30);
             const Value hi = f.Read(root, 29);
             return std::vector{f.Read(f.Pointer(lo, hi), 5), lo, hi};
         }, {0, 17, 16}, {0xA01D, kPointerLo}},
        {"high half one dword after a computed offset", [](Flatten& f) {
             // With s5 = 7 the low half is at 7 + 23 = 30 and the high half at 31. The pair has to
             // be recognised from the form "same offset plus one", as neither offset is an
             // immediate.
             const Value root = f.Root();
             const IR::U32 at = f.ir.IAdd(IR::U32{f.Ud(5)}, f.ir.Imm32(23u)); // 30
             const Value lo = f.Read(root, at);
             const Value hi = f.Read(root, f.ir.IAdd(at, f.ir.Imm32(1u)));
             return std::vector{f.Read(f.Pointer(lo, hi), 5)};
         }, {18}, {kPointerLo, kPointerHi, 0xB005}},
        {"offset the routine cannot compute left unflattened", [](Flatten& f) {
             // The refused read takes up no word: the plain read beside it still gets word 16.
             const Value lane = f.ir.ReadFirstLane(IR::U32{f.Ud(5)});
             return std::vector{f.Read(f.Root(), lane), f.Read(f.Root(), 1)};
         }, {0, 16}, {0xA001}},
    };
    for (const FlattenCase& c : cases) {
        SCOPED_TRACE(c.name);
        Flatten f;
        const std::vector<Value> reads = c.build(f);
        EXPECT_EQ(f.Run(reads), c.offsets);
        EXPECT_EQ(f.info.srt_info.flattened_bufsize_dw, 16 + c.gathered.size());
        if (c.gathered.empty()) {
            EXPECT_EQ(f.info.srt_info.walker_func, 0u);
            // With nothing to gather, the flattened data is the caller's user data itself, the
            // same storage and not a copy.
            EXPECT_EQ(f.info.flattened_ud_data.data(), f.user_data.data());
        } else {
            EXPECT_NE(f.info.srt_info.walker_func, 0u);
            std::vector<u32> expected = c.gathered;
            for (u32& word : expected) {
                // The second table's address differs from run to run, so the expected lists hold
                // placeholders that are swapped here for the halves stored in dwords 30 and 31.
                word = word == kPointerLo ? f.table[30] : word == kPointerHi ? f.table[31] : word;
            }
            EXPECT_EQ(f.Gathered(), expected);
        }
    }
}

// A byte addend on the table address moves into the read's dword offset: 32 bytes are 8 dwords, so
// offset 4 becomes 12 and dword 12, 0xA00C, is gathered. An addend of 34 gives the same result, as
// 34 / 4 is 8 in integer division.
TEST(FlattenUserData, AddressAddBecomesAnOffsetInDwords) {
    for (const u32 addend : {32u, 34u}) {
        SCOPED_TRACE(addend);
        Flatten f;
        const IR::U32 lo = f.ir.IAdd(IR::U32{f.Ud(2)}, f.ir.Imm32(addend));
        const IR::U32 carry = IR::U32{f.ir.Select(f.ir.Imm1(true), f.ir.Imm32(1u), f.ir.Imm32(0u))};
        const IR::U32 hi = f.ir.IAdd(IR::U32{f.Ud(3)}, carry);
        const Value read = f.Read(f.Pointer(lo, hi), 4);
        EXPECT_EQ(f.Run({read}), std::vector<u32>{16});
        const IR::Inst& inst = *read.TryInst();
        ASSERT_TRUE(inst.Arg(1).IsImmediate());
        EXPECT_EQ(inst.Arg(1).U32(), 12u); // 4 + 32 / 4; the low bits of 34 dropped
        // Both halves must now be bare user-data reads. Had the addition stayed in the address as
        // well, the addend would count twice.
        const IR::Inst& address = *inst.Arg(0).TryInst();
        EXPECT_EQ(address.Arg(0).TryInst()->GetOpcode(), Opcode::GetUserData);
        EXPECT_EQ(address.Arg(1).TryInst()->GetOpcode(), Opcode::GetUserData);
        EXPECT_EQ(f.Gathered(), std::vector<u32>{0xA00C});
    }
    // The same address used for something else than a table read: kept, unflattened.
    Flatten f;
    const IR::U32 lo = f.ir.IAdd(IR::U32{f.Ud(2)}, f.ir.Imm32(32u));
    const IR::U32 carry = IR::U32{f.ir.Select(f.ir.Imm1(true), f.ir.Imm32(1u), f.ir.Imm32(0u))};
    const Value address = f.Pointer(lo, f.ir.IAdd(IR::U32{f.Ud(3)}, carry));
    const Value read = f.Read(address, 4);
    // Gives the address a user that is not a table read; the result itself is not needed. Without
    // this line the read would have the same form as in the loop above and its addend would be
    // folded into the offset.
    f.ir.CompositeConstruct(address, address);
    EXPECT_EQ(f.Run({read}), std::vector<u32>{0});
    EXPECT_EQ(read.TryInst()->Arg(1).U32(), 4u);
}

// Runs the pass with shader dumps on in a child process (the setting is read
// once per process) and exits 0 when the routine's text was written.
void FlattenWithDumpsOn() {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    const std::filesystem::path root =
        std::filesystem::path{::testing::TempDir()} / fmt::format("ks_srt_dump_{}", ::getpid());
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root);
    // The working directory and both home variables lead into `root`, so the search below finds
    // the dump whichever of them its path is built from. All of it must be set before the pass
    // runs.
    std::filesystem::current_path(root);
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("KS_DUMP_SHADERS", "1", 1);
    Flatten f;
    f.Run({f.Read(f.Root(), 4)});
    std::string text;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // The abcd in the name is the 0xABCD given to Info by the Flatten constructor. If no such
        // file turns up, `text` stays empty and the exit code is 1.
        if (entry.path().filename() == "cs_0x000000000000abcd.srtprogram.txt") {
            std::ifstream file{entry.path()};
            text.assign(std::istreambuf_iterator<char>{file}, {});
        }
    }
    // Steps out of the directory before it is deleted.
    std::filesystem::current_path("/");
    std::filesystem::remove_all(root);
    // The load at +0x08 is the table pointer in s[2:3]: dword 2 of the user data is byte 8. The
    // matching push and pop of rdi at the two ends show that the text is complete.
    std::exit(text.starts_with("push rdi\nmov rdi, [rdi+0x08]\n") && text.ends_with("pop rdi\nret\n")
                  ? 0
                  : 1);
}

TEST(FlattenUserData, DumpingOnWritesTheRoutinesText) {
    // The threadsafe style starts the test binary afresh for the child. A plain fork would inherit
    // the dump setting if an earlier test in this process had already caused it to be read.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(FlattenWithDumpsOn(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace Shader::Optimization

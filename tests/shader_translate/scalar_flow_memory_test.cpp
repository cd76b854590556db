// Scalar flow and memory instructions in translated programs: the program
// counter read, messages, barriers, and what is reported as missing.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gcn_asm/gcn_assembler.h"
#include "translation_fixture.h"

namespace Shader::Testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

/// Program word with 16 user-data registers loaded into s0-s15.
constexpr u32 kSixteenUserSgprs = 16u << 16;

// The two-dword store takes its data from v1 and v2, so both halves of the program counter meet in
// one composite and show up in the program text.
TEST(ScalarFlow, ProgramCounterReadGivesTheNextInstructionsOffsetAndAZeroHighWord) {
    KS_REQUIRE_ASSEMBLER();
    Pools pools;
    ShaderRecords records{SwStage::Compute, HwStage::Compute};
    // The store reads its buffer descriptor from s[0:3], so the program word has to declare those
    // registers as user data before translation starts.
    records.runtime.program_word.raw = kSixteenUserSgprs;
    // Eight 4-byte no-ops put s_getpc_b64 at 0x20.
    const TranslationRun run = TranslateSource(
        "s_nop 0\ns_nop 0\ns_nop 0\ns_nop 0\ns_nop 0\ns_nop 0\ns_nop 0\ns_nop 0\n"
        "s_getpc_b64 s[20:21]\nv_mov_b32 v1, s20\nv_mov_b32 v2, s21\n"
        "buffer_store_dwordx2 v[1:2], v0, s[0:3], 0 idxen\ns_endpgm\n",
        pools, records);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(run.program.has_value());
    const std::string text = ProgramText(*run.program);
    // The read yields the address after itself: eight no-ops take 8 * 4 = 32 bytes, and the 4-byte
    // s_getpc_b64 brings the offset to 36.
    EXPECT_THAT(text, HasSubstr("GetPcLo #36"));
    // The high word must be the constant 0. The low word is matched by pattern because its value
    // number depends on how much IR comes before it.
    EXPECT_THAT(text, ::testing::ContainsRegex("CompositeConstructU32x2 %[0-9]+, #0"));
}

// One row per short program. The text fields are looked at only when the row translates, while the
// log field is checked either way.
struct FlowCase {
    const char* name;
    const char* source;
    const char* in_program; ///< text the program holds (null: nothing to look for)
    const char* absent;     ///< text it must not hold
    const char* log;        ///< log text (null: none expected)
    // Whether a program comes back at all. S_SETPRIO shows that this is separate from logging: it
    // is reported, yet the program still translates.
    bool translates;
};

TEST(ScalarFlow, MessagesBarriersAndMissingInstructions) {
    KS_REQUIRE_ASSEMBLER();
    // For the geometry message the low digit of the immediate is the message and the next one the
    // operation: 0x22 is message 2 with operation 2 (emit), 0x12 is message 2 with operation 1
    // (cut), and 0x2 has operation 0 and emits nothing.
    const FlowCase cases[] = {
        {"message 3 emits nothing", "s_sendmsg 0x3\ns_endpgm\n",
         nullptr, "Emit", nullptr, true},
        {"geometry message, operation 0", "s_sendmsg 0x2\ns_endpgm\n",
         nullptr, "Emit", nullptr, true},
        {"geometry emit", "s_sendmsg 0x22\ns_endpgm\n", "EmitVertex",
         nullptr, nullptr, true},
        {"geometry cut", "s_sendmsg 0x12\ns_endpgm\n", "EmitPrimitive",
         nullptr, nullptr, true},
        {"interrupt message", "s_sendmsg 0x1\ns_endpgm\n", nullptr, nullptr,
         "S_SENDMSG message 1", false},
        {"barrier", "s_barrier\ns_endpgm\n", "Barrier", nullptr, nullptr, true},
        {"priority", "s_setprio 2\ns_endpgm\n", nullptr, nullptr, "S_SETPRIO instruction!", true},
        {"sleep", "s_sleep 1\ns_endpgm\n", nullptr, nullptr,
         "Unsupported flow-control instruction S_SLEEP", false},
        {"scalar cache invalidation is missing", "s_dcache_inv\ns_endpgm\n", nullptr, nullptr,
         "Unknown opcode S_DCACHE_INV", false},
        {"atomic subtract is missing", "buffer_atomic_sub v1, v0, s[0:3], 0 idxen\ns_endpgm\n",
         nullptr, nullptr, "Unknown opcode BUFFER_ATOMIC_SUB", false},
        {"64-bit atomic add is missing",
         "buffer_atomic_add_x2 v[1:2], v0, s[0:3], 0 idxen\ns_endpgm\n", nullptr, nullptr,
         "Unknown opcode BUFFER_ATOMIC_ADD_X2", false},
    };
    for (const FlowCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Pools and records are built anew for each row, so no row sees IR or state left by the
        // one before.
        Pools pools;
        ShaderRecords records{SwStage::Compute, HwStage::Compute};
        records.runtime.program_word.raw = kSixteenUserSgprs;
        const TranslationRun run = TranslateSource(row.source, pools, records);
        // A mismatch ends the whole test, not just this row. It also guards the dereference below,
        // which is reached only when a program exists.
        ASSERT_EQ(run.program.has_value(), row.translates);
        if (row.translates) {
            const std::string text = ProgramText(*run.program);
            if (row.in_program != nullptr) {
                EXPECT_THAT(text, HasSubstr(row.in_program));
            }
            if (row.absent != nullptr) {
                EXPECT_THAT(text, Not(HasSubstr(row.absent)));
            }
        }
        if (row.log != nullptr) {
            // Exactly one line must match, so a report that is missing and one that is repeated
            // both fail.
            EXPECT_EQ(run.CountLines(row.log), 1u);
        }
    }
}

} // namespace
} // namespace Shader::Testing

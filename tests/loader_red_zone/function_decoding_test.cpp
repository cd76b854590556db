// Decoding and liveness over functions assembled with xbyak: the masks of
// single instructions, stack-pointer moves, conservative functions, bounded
// jump tables and what liveness passes (or not) through a dispatch.

#include <gtest/gtest.h>

#include "loader/red_zone/function_decoding.h"
#include "red_zone_image.h"

namespace ks::loader::red_zone {
namespace {

using namespace Xbyak::util;
using test::bytes;
using test::ImageCode;
using test::RedZoneImage;

// Bit i of a mask stands for the byte at rsp - 128 + i, so bit 127 is the byte just below the
// stack pointer. The emitters are lambdas without captures, which convert to plain function
// pointers.
struct MaskCase {
    const char* name;
    void (*emit)(ImageCode&);
    RedZoneMask read, write;
    // Separate from the masks, because an access below the zone sets this and leaves both masks
    // empty.
    bool red_zone_access;
};

TEST(RedZoneInstruction, MasksCoverTheBytesTouchedBelowTheStackPointer) {
    // The case at the floor, traced: 8 bytes from rsp - 132 end at rsp - 125. The first four lie
    // below the zone and are dropped; the rest, from rsp - 128, are bits 0 to 3.
    const MaskCase cases[] = {
        {"store 8 at -8", [](ImageCode& c) { c.mov(qword[rsp - 8], rax); }, {}, bytes(120, 127), true},
        {"load 4 at -4", [](ImageCode& c) { c.mov(eax, dword[rsp - 4]); }, bytes(124, 127), {}, true},
        {"below the zone", [](ImageCode& c) { c.mov(rax, qword[rsp - 136]); }, {}, {}, true},
        {"straddles its floor", [](ImageCode& c) { c.mov(rax, qword[rsp - 132]); }, bytes(0, 3), {}, true},
        {"read-modify-write", [](ImageCode& c) { c.add(word[rsp - 2], ax); }, bytes(126, 127), bytes(126, 127), true},
        {"above the stack pointer", [](ImageCode& c) { c.mov(qword[rsp + 8], rax); }, {}, {}, false},
        {"other memory", [](ImageCode& c) { c.mov(qword[rbx - 8], rax); }, {}, {}, false},
    };
    for (const MaskCase& t : cases) {
        // A fresh image for each case, so the emitted instruction stands alone between start() and
        // here().
        RedZoneImage image;
        ImageCode code(image);
        t.emit(code);
        const DecodedCodeInstruction insn = DecodeCodeInstruction(code.start(), code.here());
        EXPECT_EQ(insn.read_mask, t.read) << t.name;
        EXPECT_EQ(insn.write_mask, t.write) << t.name;
        EXPECT_EQ(insn.red_zone_access, t.red_zone_access) << t.name;
    }
}

TEST(RedZoneInstruction, StackDeltasAndMemoryUse) {
    struct Case {
        const char* name;
        void (*emit)(ImageCode&);
        bool writes_sp, delta_known;
        // Meaningful only when delta_known is set; the loop does not compare it otherwise.
        int64_t delta;
        bool accesses_memory, uses_sp;
    };
    // The stack traffic of push, pop and call does not count as a memory access, but the load in
    // push qword [rbx] does. LEA only computes an address. A call is reported as leaving the stack
    // pointer alone, since the callee's return restores it.
    const Case cases[] = {
        {"sub rsp, 16", [](ImageCode& c) { c.sub(rsp, 16); }, true, true, -16, false, true},
        {"add rsp, 40", [](ImageCode& c) { c.add(rsp, 40); }, true, true, 40, false, true},
        {"lea rsp, [rsp-128]", [](ImageCode& c) { c.lea(rsp, ptr[rsp - 128]); }, true, true, -128, false, true},
        {"push rbx", [](ImageCode& c) { c.push(rbx); }, true, true, -8, false, true},
        {"popfq", [](ImageCode& c) { c.popf(); }, true, true, 8, false, true},
        {"and rsp, -16", [](ImageCode& c) { c.and_(rsp, -16); }, true, false, 0, false, true},
        {"call rel32", [](ImageCode& c) { c.call(reinterpret_cast<const void*>(c.here() + 100)); }, false, false, 0, false, true},
        {"push qword [rbx]", [](ImageCode& c) { c.push(qword[rbx]); }, true, true, -8, true, true},
        {"lea rax, [rbx+8]", [](ImageCode& c) { c.lea(rax, ptr[rbx + 8]); }, false, false, 0, false, false},
        {"mov rsp, [rbx]", [](ImageCode& c) { c.mov(rsp, qword[rbx]); }, true, false, 0, true, true},
    };
    for (const Case& t : cases) {
        RedZoneImage image;
        ImageCode code(image);
        t.emit(code);
        const DecodedCodeInstruction insn = DecodeCodeInstruction(code.start(), code.here());
        EXPECT_EQ(insn.writes_stack_pointer, t.writes_sp) << t.name;
        EXPECT_EQ(insn.stack_delta_known, t.delta_known) << t.name;
        if (t.delta_known) {
            EXPECT_EQ(insn.stack_delta, t.delta) << t.name;
        }
        EXPECT_EQ(insn.accesses_memory, t.accesses_memory) << t.name;
        EXPECT_EQ(insn.uses_stack_pointer, t.uses_sp) << t.name;
    }
}

TEST(RedZoneMaskTranslation, FollowsTheStackPointerMove) {
    struct Case {
        int live_after;
        int64_t delta;
        int live_before; // -1: dropped
    };
    // A byte at position i below the new stack pointer is at i + delta below the old one: 127 with
    // -16 becomes 111, and 100 with +8 becomes 108. Results outside 0 to 127, such as 0 - 16 or
    // 120 + 8, lie outside the old red zone and are dropped.
    const Case cases[] = {{0, -16, -1}, {16, -16, 0}, {127, -16, 111}, {120, 8, -1}, {100, 8, 108}};
    for (const Case& t : cases) {
        const RedZoneMask before = TranslateRedZoneMask(bytes(t.live_after, t.live_after), true, t.delta);
        EXPECT_EQ(before, t.live_before < 0 ? RedZoneMask{} : bytes(t.live_before, t.live_before))
            << t.live_after << " by " << t.delta;
    }
    // With the flag false the mask passes through unchanged.
    EXPECT_EQ(TranslateRedZoneMask(bytes(5, 9), false, 0), bytes(5, 9));
}

// Live masks per instruction, in address order.
std::vector<RedZoneMask> live_masks(const DecodedFunction& f) {
    std::vector<RedZoneMask> masks;
    // The instructions are keyed by address, so this order matches the order in which they were
    // assembled.
    for (const auto& [address, insn] : f.instructions) masks.push_back(insn.live_mask);
    return masks;
}

DecodedFunction analysed(const ImageCode& code, uint64_t end) {
    DecodedFunction f = DecodeFunction(code.start(), end, code.start(), end);
    // Decoding alone does not settle the live masks; this pass has to run before they are read.
    AnalyzeRedZoneLiveness(f);
    return f;
}

TEST(RedZoneLiveness, DataIsLiveFromItsStoreToItsLastLoadAcrossStackMoves) {
    RedZoneImage image;
    ImageCode c(image);
    Xbyak::Label skip;
    // Writes bits 112 to 119 and reads none of them, so nothing is live before it.
    c.mov(qword[rsp - 16], rdi); // 0: killed here
    // The push lowers rsp by 8, so the value at rsp - 16 is then at rsp - 8, bits 120 to 127. The
    // push itself writes the 8 bytes beside the value and not over it.
    c.push(rbx);                 // 1: the data moves up by 8 bytes below the new rsp
    c.mov(rax, qword[rsi]);      // 2
    c.test(rax, rax);            // 3
    // What is live before a branch is the union of both paths, so the value counts as live
    // although the skip path ignores it.
    c.jz(skip);                  // 4: one path reads, the other does not
    c.pop(rbx);                  // 5
    c.mov(rax, qword[rsp - 16]); // 6
    c.ret();                     // 7
    c.L(skip);
    c.pop(rbx); // 8
    c.ret();    // 9
    const DecodedFunction f = analysed(c, c.here());
    ASSERT_FALSE(f.untrackable_stack);
    // The value's place before the push or after the pop is low; in between it is high.
    const RedZoneMask low = bytes(112, 119), high = bytes(120, 127);
    EXPECT_EQ(live_masks(f),
              (std::vector<RedZoneMask>{{}, low, high, high, high, high, low, {}, {}, {}}));
}

TEST(RedZoneLiveness, FunctionsItCannotFollowAreLiveEverywhere) {
    struct Case {
        const char* name;
        void (*emit)(ImageCode&);
        bool untrackable, unresolved;
    };
    // Three ways to lose track: an address into the zone escapes to a register, rsp moves by an
    // amount that depends on its value, or control goes to an unknown place. The first two set the
    // stack flag and the last one the jump flag.
    const Case cases[] = {
        {"red-zone address taken",
         [](ImageCode& c) {
             c.lea(rdi, ptr[rsp - 32]);
             c.mov(qword[rsp - 8], rax);
             c.ret();
         },
         true, false},
        {"unknown stack move",
         [](ImageCode& c) {
             c.mov(qword[rsp - 8], rax);
             c.and_(rsp, -16);
             c.ret();
         },
         true, false},
        {"jump through a register",
         [](ImageCode& c) {
             c.mov(qword[rsp - 8], rax);
             c.jmp(rax);
         },
         false, true},
    };
    for (const Case& t : cases) {
        RedZoneImage image;
        ImageCode c(image);
        t.emit(c);
        const DecodedFunction f = analysed(c, c.here());
        EXPECT_EQ(f.untrackable_stack, t.untrackable) << t.name;
        EXPECT_EQ(f.has_unresolved_indirect_jumps, t.unresolved) << t.name;
        // All 128 bits are set at every instruction, even at the ret, so no byte is taken to be
        // free.
        for (const RedZoneMask& m : live_masks(f)) EXPECT_TRUE(m.all()) << t.name;
    }
}

TEST(RedZoneDecoding, UndecodableBytesEndThePath) {
    RedZoneImage image;
    ImageCode c(image);
    c.mov(eax, 1);
    c.db(0x06); // no instruction in 64-bit mode
    c.ret();
    const DecodedFunction f = analysed(c, c.here());
    // Only the mov is decoded. The ret after the bad byte is left out because no path leads to it.
    EXPECT_EQ(f.instructions.size(), 1u);
    EXPECT_FALSE(f.has_unresolved_indirect_jumps);
}

// cmp ecx, 7; ja default; lea rdx, [rip+table]; movsxd rax, [rdx+rcx*4];
// add rax, rdx; jmp rax, with eight cases that each read the red zone.
struct Switch {
    // These are absolute addresses. end lies after the table, so the table is inside the
    // function's own range.
    uint64_t start, end, jump, table;
    std::vector<uint64_t> cases;
};

// `gap` instructions that leave rax alone stand between the ADD and the jump.
Switch assemble_switch(ImageCode& c, int gap = 0) {
    Xbyak::Label table, fallback;
    Xbyak::Label labels[8];
    Switch s;
    s.start = c.here();
    // Each case reads this value back, which gives the liveness test something to find at the case
    // labels.
    c.mov(qword[rsp - 8], rdi);
    c.cmp(ecx, 7);
    // The label is not placed yet, so the long form is requested instead of relying on a short
    // displacement being enough.
    c.ja(fallback, Xbyak::CodeGenerator::T_NEAR);
    c.lea(rdx, ptr[rip + table]);
    c.movsxd(rax, dword[rdx + rcx * 4]);
    c.add(rax, rdx);
    // These fill the space that the search for the ADD has to look back across.
    for (int i = 0; i < gap; ++i) c.mov(r8, r9);
    s.jump = c.here();
    c.jmp(rax);
    for (int i = 0; i < 8; ++i) {
        c.L(labels[i]);
        c.mov(rax, qword[rsp - 8]);
        c.add(rax, i);
        c.ret();
    }
    c.L(fallback);
    c.xor_(eax, eax);
    c.ret();
    c.align(4);
    c.L(table);
    // Room for eight 4-byte entries. They are filled in after ready(), when the label addresses
    // are final.
    for (int i = 0; i < 8; ++i) c.dd(0);
    s.end = c.here();
    c.ready();
    std::vector<const Xbyak::Label*> targets;
    for (auto& l : labels) {
        targets.push_back(&l);
        s.cases.push_back(c.address(l));
    }
    // The entries are offsets from the table, because the dispatch adds rdx, the table's address,
    // to whatever it loads.
    c.fill_table(table, targets);
    s.table = c.address(table);
    return s;
}

TEST(RedZoneJumpTables, ABoundedSwitchResolvesToItsCases) {
    RedZoneImage image;
    ImageCode c(image);
    const Switch s = assemble_switch(c);
    DecodedFunction f = DecodeFunction(s.start, s.end, s.start, s.end);
    EXPECT_FALSE(f.has_unresolved_indirect_jumps);
    for (uint64_t target : s.cases) {
        // A target found through the table has to be both marked as a label and decoded in its own
        // right.
        EXPECT_TRUE(f.labels.contains(target));
        EXPECT_TRUE(f.instructions.contains(target));
    }
    AnalyzeRedZoneLiveness(f);
    // The dispatch passes nothing back from the cases, which read the zone.
    EXPECT_TRUE(f.instructions.at(s.jump).live_mask.none());
    // A case begins with the load from rsp - 8, so exactly bits 120 to 127 are live at its entry.
    EXPECT_EQ(f.instructions.at(s.cases[3]).live_mask, bytes(120, 127));
}

TEST(RedZoneJumpTables, TablesThatDoNotCheckOutStayUnresolved) {
    struct Case {
        const char* name;
        int gap;                  // instructions between the ADD and the jump
        bool data_starts_late;    // the table lies before the data range
        uint64_t data_end_cut;    // the table runs past the data range
        int32_t last_entry_shift; // moves the last target
        bool resolved;
    };
    // Each failing case changes one thing in the form that resolves. The bounds are tight: an ADD
    // four instructions before the jump is still found and one at five is not, and cutting 4 bytes
    // from the data range takes away just the last of the eight entries.
    const Case cases[] = {
        {"as compiled", 0, false, 0, 0, true},
        {"ADD four instructions back", 4, false, 0, 0, true},
        {"ADD five instructions back", 5, false, 0, 0, false},
        {"table past the data end", 0, false, 4, 0, false},
        {"table before the data start", 0, true, 0, 0, false},
        {"target outside the function", 0, false, 0, 0x1000, false},
        {"target before the function", 0, false, 0, -0x1000, false},
    };
    for (const Case& t : cases) {
        RedZoneImage image;
        ImageCode c(image, 0x2000);
        const Switch s = assemble_switch(c, t.gap);
        // CMP with 7 allows the indices 0 to 7, so the last entry is 28 bytes into the table.
        auto* last = reinterpret_cast<int32_t*>(s.table + 7 * 4);
        *last += t.last_entry_shift;
        // Starting one byte before the end puts the beginning of the table outside the data range.
        const uint64_t data_start = t.data_starts_late ? s.end - 1 : s.start;
        const DecodedFunction f = DecodeFunction(s.start, s.end, data_start, s.end - t.data_end_cut);
        EXPECT_EQ(!f.has_unresolved_indirect_jumps, t.resolved) << t.name;
    }
}

// Two LEAs of the base register far from the dispatch, each giving a table;
// the dispatch is only reached through a JBE after a CMP.
TEST(RedZoneJumpTables, TwoCandidateTablesLeaveTheJumpUnresolved) {
    struct Case {
        const char* name;
        bool second_valid;
        bool resolved;
    };
    // With two valid tables the choice would be a guess, so the jump stays unresolved; when only
    // one checks out, that one is used.
    for (const Case& t : {Case{"both valid", true, false}, Case{"one valid", false, true}}) {
        RedZoneImage image;
        ImageCode c(image);
        Xbyak::Label dispatch, t1, t2, out, a, b;
        const uint64_t start = c.here();
        c.lea(rdx, ptr[rip + t1]);
        // A bound of 1 with JBE admits the indices 0 and 1, hence two entries in each table.
        c.cmp(ecx, 1);
        c.jbe(dispatch, Xbyak::CodeGenerator::T_NEAR);
        c.lea(rdx, ptr[rip + t2]);
        c.cmp(ecx, 1);
        c.jbe(dispatch, Xbyak::CodeGenerator::T_NEAR);
        c.xor_(eax, eax);
        c.ret();
        c.int3(); // never decoded: the dispatch has no straight-line predecessor
        c.L(dispatch);
        c.movsxd(rax, dword[rdx + rcx * 4]);
        c.add(rax, rdx);
        c.jmp(rax);
        c.L(a);
        c.mov(eax, 1);
        c.ret();
        c.L(b);
        c.mov(eax, 2);
        c.ret();
        c.align(4);
        c.L(t1);
        c.dd(0);
        c.dd(0);
        c.L(t2);
        c.dd(0);
        c.dd(0);
        const uint64_t end = c.here();
        c.ready();
        c.fill_table(t1, {&a, &b});
        if (t.second_valid) {
            // The same two targets in swapped order, so both tables are valid yet disagree.
            c.fill_table(t2, {&b, &a});
        } else {
            // One bad entry is enough to rule the table out: 1 MiB past t2 is far beyond the end
            // of this small function.
            const int32_t outside = 0x100000;
            std::memcpy(const_cast<uint8_t*>(t2.getAddress()), &outside, 4);
        }
        const DecodedFunction f = DecodeFunction(start, end, start, end);
        EXPECT_EQ(!f.has_unresolved_indirect_jumps, t.resolved) << t.name;
    }
}

} // namespace
} // namespace ks::loader::red_zone

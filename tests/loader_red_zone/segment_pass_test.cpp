// The segment pass over functions assembled with xbyak: the trampoline of a
// RIP-relative load, the class each candidate falls in, spans around labels,
// relays (a slot in reach, a chain of hops, a donor) and running out of
// trampoline space. Every patched function is also run against its original.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "loader/red_zone/patch_module.h"
#include "loader/red_zone/red_zone_entry.h"
#include "loader/red_zone/segment_pass.h"
#include "red_zone_image.h"

namespace ks::loader::red_zone {
namespace {

using namespace Xbyak::util;
using test::CpuState;
using test::ImageCode;
using test::RedZoneImage;

// Assembles small functions into a test image, runs `PatchSegmentStatically` over them and checks
// the counters, the bytes written and the behaviour. The fixture's `patch` registers the image,
// copies the code and then runs the pass; the copy has to come first because
// `expect_same_behaviour` uses it to run the original at the same addresses. Later tests build on
// `boxed_short_site`, a memory access too short for a 5-byte jump and closed in by labels, and
// vary what lies around it. Tests that loop over cases reuse one image, so they call `SetUp` again
// to forget the previous module before patching.
class SegmentPassTest : public ::testing::Test {
protected:
    void SetUp() override { ForgetRedZoneImage(); }
    void TearDown() override { ForgetRedZoneImage(); }

    RedZoneImage image;
    std::vector<uint8_t> original;

    // Registers the image with `area_size` bytes of trampolines, keeps a
    // copy of the code and runs the pass over [start, end).
    RedZonePatchStats patch(uint64_t start, uint64_t end, size_t area_size = RedZoneImage::kAreaSize) {
        RegisterPatchModule(image.at(0), RedZoneImage::kImageSize, image.area(), area_size);
        original.assign(image.image(), image.image() + (end - image.at(0)));
        return PatchSegmentStatically(start, end - start, {start});
    }

    size_t trampoline_bytes() { return GetContainingModule(image.at(0))->trampolines.getSize(); }

    // Runs the patched function and, at the same place, the original.
    void expect_same_behaviour(uint64_t entry, const std::vector<CpuState>& inputs) {
        // Both versions run at one address, so rip-relative operands and the jumps back from the
        // trampolines stay valid. Registers and flags are compared; memory is neither compared nor
        // reset between the two runs.
        const std::vector<uint8_t> patched(image.image(), image.image() + original.size());
        for (const CpuState& in : inputs) {
            const CpuState after_patch = image.call(entry, in);
            std::memcpy(image.image(), original.data(), original.size());
            const CpuState after_original = image.call(entry, in);
            std::memcpy(image.image(), patched.data(), patched.size());
            EXPECT_EQ(after_patch.gpr, after_original.gpr);
            EXPECT_EQ(after_patch.rflags, after_original.rflags);
        }
    }

    std::vector<uint8_t> image_bytes(uint64_t at, size_t n) const {
        const auto* p = reinterpret_cast<const uint8_t*>(at);
        return {p, p + n};
    }
};

// x86 counts a relative displacement from the end of the instruction, so callers pass that
// address, such as `site + 5` for a 5-byte jump.
int32_t rel32(uint64_t from_end, uint64_t to) { return static_cast<int32_t>(to - from_end); }

std::vector<uint8_t> with_rel32(std::vector<uint8_t> bytes, int32_t value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + 4);
    return bytes;
}

TEST_F(SegmentPassTest, RipRelativeLoadMovesIntoALoweredStackTrampoline) {
    ImageCode c(image);
    Xbyak::Label data;
    c.mov(qword[rsp - 8], rbx);
    const uint64_t site = c.here();
    c.mov(rax, qword[rip + data]); // 7 bytes
    const uint64_t after = c.here();
    c.mov(rbx, qword[rsp - 8]);
    c.ret();
    c.align(8);
    c.L(data);
    c.dq(0x1122334455667788);
    const uint64_t data_at = c.address(data), end = c.here();

    const RedZonePatchStats stats = patch(c.start(), end);
    EXPECT_EQ(stats.protected_accesses, 1u);
    EXPECT_EQ(stats.candidate_accesses, 1u);

    const uint64_t t = reinterpret_cast<uint64_t>(image.area());
    std::vector<uint8_t> jump = with_rel32({0xE9}, rel32(site + 5, t));
    jump.insert(jump.end(), {0x66, 0x90});
    EXPECT_EQ(image_bytes(site, 7), jump);

    // lea moves rsp without changing flags, which sub and add would. Lowering takes 5 bytes
    // because -128 fits a signed byte; raising takes 8 because +128 does not.
    std::vector<uint8_t> expected = {0x48, 0x8D, 0x64, 0x24, 0x80}; // lea rsp, [rsp-128]
    // The load keeps its target but gets a new displacement, counted from its end in the
    // trampoline: 5 + 7 gives t + 12. After the 8-byte lea the jump back ends at 12 + 8 + 5, so t
    // + 25 is also the end of the trampoline.
    auto load = with_rel32({0x48, 0x8B, 0x05}, rel32(t + 12, data_at));
    expected.insert(expected.end(), load.begin(), load.end());
    expected.insert(expected.end(), {0x48, 0x8D, 0xA4, 0x24, 0x80, 0x00, 0x00, 0x00});
    auto back = with_rel32({0xE9}, rel32(t + 25, after));
    expected.insert(expected.end(), back.begin(), back.end());
    EXPECT_EQ(image_bytes(t, expected.size()), expected);
    EXPECT_EQ(trampoline_bytes(), expected.size());

    CpuState in;
    in.gpr[test::kRbx] = 77;
    const CpuState out = image.call(c.start(), in);
    EXPECT_EQ(out.gpr[test::kRax], 0x1122334455667788u);
    EXPECT_EQ(out.gpr[test::kRbx], 77u);
}

// Each instruction stands between a red-zone store and its load.
TEST_F(SegmentPassTest, CandidatesFallInTheirClass) {
    struct Case {
        const char* name;
        void (*emit)(ImageCode&);
        uint64_t candidates, protected_, stack_dependent, control_flow;
    };
    const Case cases[] = {
        {"red-zone load only", [](ImageCode& c) { c.mov(rax, qword[rsp - 8]); }, 0, 0, 0, 0},
        {"store to other memory", [](ImageCode& c) { c.mov(qword[rbx], rax); }, 1, 1, 0, 0},
        {"push from memory", [](ImageCode& c) { c.push(qword[rbx]); c.add(rsp, 8); }, 1, 0, 1, 0},
        {"jump through memory",
         [](ImageCode& c) {
             // The branch around the jump keeps the later red-zone load reachable, so the red zone
             // is still live at the jump.
             Xbyak::Label over;
             c.test(rdi, rdi);
             c.jz(over);
             c.jmp(qword[rax]);
             c.L(over);
         },
         1, 0, 0, 1},
        {"call through memory", [](ImageCode& c) { c.call(qword[rax]); }, 1, 1, 0, 0},
    };
    for (const Case& t : cases) {
        SetUp();
        ImageCode c(image);
        // Slot -16 is used because a push or call writes its 8 bytes at rsp-8 and would overwrite
        // a value kept there.
        c.mov(qword[rsp - 16], rcx);
        t.emit(c);
        c.mov(rcx, qword[rsp - 16]);
        c.ret();
        const RedZonePatchStats s = patch(c.start(), c.here());
        EXPECT_EQ(s.candidate_accesses, t.candidates) << t.name;
        EXPECT_EQ(s.protected_accesses, t.protected_) << t.name;
        EXPECT_EQ(s.stack_dependent, t.stack_dependent) << t.name;
        EXPECT_EQ(s.control_flow, t.control_flow) << t.name;
    }
}

TEST_F(SegmentPassTest, ProtectedIndirectCallKeepsR11AndReturnsIntoTheTrampoline) {
    ImageCode callee(image, 0x8000);
    callee.lea(rax, ptr[rdi + 5]);
    callee.ret();
    ImageCode c(image);
    c.mov(qword[rsp - 16], rcx);
    c.call(qword[rbx + 8]);
    c.add(rax, qword[rsp - 16]);
    c.ret();
    const RedZonePatchStats s = patch(c.start(), c.here());
    EXPECT_EQ(s.protected_accesses, 1u);
    uint64_t table[2] = {0, callee.start()};
    CpuState in;
    in.gpr[test::kRbx] = reinterpret_cast<uint64_t>(table);
    in.gpr[test::kRdi] = 10;
    in.gpr[test::kRcx] = 100;
    in.gpr[11] = 0xABCD;
    const CpuState out = image.call(c.start(), in);
    // The callee returns 10 + 5 and the value kept at rsp-16 adds 100. System V lets a call change
    // r11, but this callee leaves it alone, so a change would come from the patch.
    EXPECT_EQ(out.gpr[test::kRax], 115u);
    EXPECT_EQ(out.gpr[11], 0xABCDu);
}

// test rsi, rsi; jz L; mov rdx, rsi; mov rax, [rbx] (3-byte site); L: 4 bytes.
TEST_F(SegmentPassTest, ShortSiteBeforeALabelMovesWithTheInstructionBeforeIt) {
    ImageCode c(image);
    Xbyak::Label label;
    c.mov(qword[rsp - 8], rcx);
    c.test(rsi, rsi);
    c.jz(label);
    const uint64_t span = c.here();
    c.mov(rdx, rsi);
    c.mov(rax, qword[rbx]);
    c.L(label);
    c.mov(ecx, dword[rsp - 8]);
    c.ret();
    const RedZonePatchStats s = patch(c.start(), c.here());
    EXPECT_EQ(s.protected_accesses, 1u);
    EXPECT_EQ(s.short_candidates, 1u);
    // Two 3-byte instructions give 6 bytes, enough for the 5-byte jump. The span cannot grow
    // forward instead, since the jz would then land inside it.
    EXPECT_EQ(image_bytes(span, 1), std::vector<uint8_t>{0xE9});
    uint64_t cell = 9;
    CpuState a, b;
    a.gpr[test::kRbx] = b.gpr[test::kRbx] = reinterpret_cast<uint64_t>(&cell);
    a.gpr[test::kRsi] = 0;
    b.gpr[test::kRsi] = 4;
    a.gpr[test::kRcx] = b.gpr[test::kRcx] = 0x12345678;
    expect_same_behaviour(c.start(), {a, b});
}

// Jumps over undecoded filler to `address`, so that the filler offers no
// instruction to move.
void skip_to(ImageCode& c, uint64_t address) {
    Xbyak::Label there;
    // `address` must be at least 5 bytes ahead, the size of this jump, or the label lands beyond
    // it. T_NEAR is needed since the filler can exceed the 127 bytes a short jump spans.
    c.jmp(there, Xbyak::CodeGenerator::T_NEAR);
    while (c.here() < address) c.int3();
    c.L(there);
}

// A short site no span can hold: it is a label and so is the instruction
// after it. The red zone is live from the start to the end of the function;
// the prologue lies out of 2-byte reach. Returns the site's address; the
// caller continues at the instruction after it.
uint64_t boxed_short_site(ImageCode& c, void (*site_instruction)(ImageCode&)) {
    Xbyak::Label site, after, before;
    c.mov(qword[rsp - 8], rcx);
    c.test(rsi, rsi);
    c.jz(site, Xbyak::CodeGenerator::T_NEAR);
    c.cmp(rsi, 1);
    c.jz(after, Xbyak::CodeGenerator::T_NEAR);
    c.jmp(before, Xbyak::CodeGenerator::T_NEAR);
    skip_to(c, c.here() + 200);
    c.L(before);
    // A span starting at this nop would cover `site`, and one running forward from the site would
    // cover `after`; both are jump targets.
    c.nop();
    c.L(site);
    site_instruction(c);
    c.L(after);
    return c.address(site);
}

void load_from_rbx(ImageCode& c) { c.mov(rax, qword[rbx]); }

std::vector<CpuState> cell_inputs(uint64_t* cell) {
    std::vector<CpuState> inputs(3);
    // rsi picks the way in: 0 enters at `site`, 1 at `after` and 2 falls through the nop. With 1
    // the load is skipped and rax keeps its 3. `cell` has to outlive the runs, as rbx holds its
    // address.
    for (size_t i = 0; i < inputs.size(); ++i) {
        inputs[i].gpr[test::kRbx] = reinterpret_cast<uint64_t>(cell);
        inputs[i].gpr[test::kRsi] = i;
        inputs[i].gpr[test::kRcx] = 0x5A5A + i;
        inputs[i].gpr[test::kRax] = 3;
    }
    return inputs;
}

TEST_F(SegmentPassTest, ShortSiteJumpsToAFullSlotInReach) {
    ImageCode c(image);
    const uint64_t site = boxed_short_site(c, load_from_rbx);
    // Placing the 11-byte store at site + 95 leaves its own jump in the first 5 bytes and the
    // relay at site + 100. The short jump ends at site + 2, so its displacement is 98 = 0x62.
    skip_to(c, site + 100 - 5);
    c.mov(qword[rbx + 0x100], 0x1234); // 11 bytes: its spare bytes hold the relay
    c.mov(rcx, qword[rsp - 8]);
    c.ret();
    const RedZonePatchStats s = patch(c.start(), c.here());
    EXPECT_EQ(s.protected_accesses, 2u);
    EXPECT_EQ(s.unrelocatable, 0u);
    EXPECT_EQ(image_bytes(site, 3), (std::vector<uint8_t>{0xEB, 0x62, 0x90}));
    EXPECT_EQ(image_bytes(site + 100, 1), std::vector<uint8_t>{0xE9});
    uint64_t cell[0x30] = {41};
    expect_same_behaviour(c.start(), cell_inputs(cell));
}

TEST_F(SegmentPassTest, ShortSiteReachesARelayThroughAHop) {
    ImageCode c(image);
    const uint64_t site = boxed_short_site(c, load_from_rbx);
    // The 7-byte store at site + 50 needs 5 bytes for its own jump and has 2 left at site + 55,
    // exactly a short jump. The site reaches at most site + 2 + 127 = site + 129, so the relay at
    // site + 160 takes two hops: 2 + 53 = 55, then 57 + 103 = 160.
    skip_to(c, site + 50);
    c.mov(qword[rbx + 0x100], rax); // 7 bytes: a hop slot at +5
    skip_to(c, site + 55 + 100);
    c.mov(qword[rbx + 0x108], 0x77); // 11 bytes: a full slot out of the site's reach
    c.mov(rcx, qword[rsp - 8]);
    c.ret();
    const RedZonePatchStats s = patch(c.start(), c.here());
    EXPECT_EQ(s.protected_accesses, 3u);
    EXPECT_EQ(s.unrelocatable, 0u);
    EXPECT_EQ(image_bytes(site, 2), (std::vector<uint8_t>{0xEB, 53}));
    EXPECT_EQ(image_bytes(site + 55, 2), (std::vector<uint8_t>{0xEB, 103}));
    EXPECT_EQ(image_bytes(site + 160, 1), std::vector<uint8_t>{0xE9});
    uint64_t cell[0x30] = {41};
    expect_same_behaviour(c.start(), cell_inputs(cell));
}

TEST_F(SegmentPassTest, ShortSiteTakesADonorWhenNoSlotIsNear) {
    ImageCode c(image);
    const uint64_t site = boxed_short_site(c, load_from_rbx);
    const uint64_t donor = c.here();
    // The constant needs the full 10-byte encoding: the first 5 bytes become a jump to the moved
    // instruction and the other 5 hold the relay. The site's displacement is 3 + 5 - 2 = 6.
    c.mov(rdx, 0x1122334455667788); // 10 bytes of plain work
    c.add(rax, rdx);
    c.mov(rcx, qword[rsp - 8]);
    c.ret();
    const RedZonePatchStats s = patch(c.start(), c.here());
    EXPECT_EQ(s.protected_accesses, 1u);
    EXPECT_EQ(s.unrelocatable, 0u);
    EXPECT_EQ(image_bytes(site, 2),
              (std::vector<uint8_t>{0xEB, static_cast<uint8_t>(donor + 5 - (site + 2))}));
    EXPECT_EQ(image_bytes(donor, 1), std::vector<uint8_t>{0xE9});
    EXPECT_EQ(image_bytes(donor + 5, 1), std::vector<uint8_t>{0xE9});
    uint64_t cell[1] = {41};
    expect_same_behaviour(c.start(), cell_inputs(cell));
}

TEST_F(SegmentPassTest, ShortSitesLeftAloneWhereNothingCanMove) {
    struct Case {
        const char* name;
        bool unresolved_jump;
        bool one_byte;
    };
    for (const Case& t : {Case{"function with an unresolved jump", true, false},
                          Case{"one-byte site", false, true}}) {
        SetUp();
        ImageCode c(image);
        // The plus turns the lambda into a function pointer so that both arms have one type. lodsb
        // is 1 byte long, less than the 2 bytes of a short jump.
        boxed_short_site(c, t.one_byte ? +[](ImageCode& c) { c.lodsb(); } : load_from_rbx);
        c.mov(rdx, 0x1122334455667788); // a donor, were one allowed
        c.mov(rcx, qword[rsp - 8]);
        // The target of this jump is unknown, so it could enter anywhere in the function, and
        // moving an instruction could break it.
        if (t.unresolved_jump) c.jmp(rdi);
        c.ret();
        const std::vector<uint8_t> before(image.image(), image.image() + (c.here() - c.start()));
        const RedZonePatchStats s = patch(c.start(), c.here());
        EXPECT_EQ(s.unrelocatable, 1u) << t.name;
        EXPECT_EQ(s.protected_accesses, 0u) << t.name;
        EXPECT_EQ(before, original) << t.name;
        EXPECT_EQ(std::vector<uint8_t>(image.image(), image.image() + before.size()), before) << t.name;
    }
}

TEST_F(SegmentPassTest, RunningOutOfTrampolineSpaceIsReportedOnce) {
    ImageCode c(image);
    c.mov(qword[rsp - 8], rcx);
    for (int i = 0; i < 4; ++i) c.mov(qword[rbx + 0x100 + 8 * i], rax); // 7 bytes each
    c.mov(rcx, qword[rsp - 8]);
    c.ret();
    ::testing::internal::CaptureStderr();
    // A trampoline here takes 5 + 7 + 8 + 5 = 25 bytes: two use 50 of the 60 and a third would
    // need 75.
    const RedZonePatchStats s = patch(c.start(), c.here(), 60); // room for two trampolines
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(s.protected_accesses, 2u);
    EXPECT_EQ(s.unrelocatable, 2u);
    const std::string line = "[RedZone AOT] Patch trampoline space exhausted for module at 0x";
    EXPECT_EQ(err.find(line), 0u) << err;
    // Searching from position 1 would find a second copy of the message, which must not exist
    // although two sites failed.
    EXPECT_EQ(err.find(line, 1), std::string::npos) << err;
    std::vector<CpuState> inputs(1);
    uint64_t cell[0x30] = {};
    inputs[0].gpr[test::kRbx] = reinterpret_cast<uint64_t>(cell);
    expect_same_behaviour(c.start(), inputs);
}

} // namespace
} // namespace ks::loader::red_zone

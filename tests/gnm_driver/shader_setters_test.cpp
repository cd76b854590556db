// Shader setters: golden register blocks with canaries (set and update
// variants, fillers at the block's end), modifier tables, the pixel setters
// without a record, and rejections that write nothing.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "pm4/pm4_walker.h"

namespace ks::test {
namespace {

using namespace Libraries::GnmDriver;

using Setter = std::function<s32(u32* cmd, u32 size)>;

// Expected packets, spelled out by header.
struct Golden {
    std::vector<u32> words;
    // The values go to consecutive registers starting at reg, as SET_SH_REG (opcode 0x76) defines
    // it.
    Golden& Sh(u32 reg, std::vector<u32> values) {
        return Put(0xC0007600, reg, values);
    }
    // Opcode 0x69 is SET_CONTEXT_REG. The packet is as long as the one Marked builds for the same
    // values, which is why set and update variants share one block size.
    Golden& Ctx(u32 reg, std::vector<u32> values) {
        return Put(0xC0006900, reg, values);
    }
    // A context write of an update variant: a NOP marked with the register.
    Golden& Marked(u32 reg, std::vector<u32> values) {
        // The register number sits in the low bits of the first body dword, so register 0x207
        // gives 0xC01E0207, followed by the values that a context write would have carried.
        return Put(0xC0001000, 0xC01E0000 | reg, values);
    }
    Golden& Put(u32 header, u32 first, const std::vector<u32>& values) {
        // The body is the register dword plus the values, and the count field holds the body
        // length minus one, so it equals the number of values. Two values turn 0xC0007600 into
        // 0xC0027600, a packet of four dwords.
        words.push_back(header | static_cast<u32>(values.size()) << 16);
        words.push_back(first);
        words.insert(words.end(), values.begin(), values.end());
        // Returning the object allows chains on a temporary. The tables read .words at the end of
        // such a chain, which copies the vector before the temporary is destroyed.
        return *this;
    }
};

// Distinct record words; word 1 (address high) is 0.
std::vector<u32> Record(u32 words) {
    // At least two words are required, since word 1 is overwritten below. Values rise from 0xA0,
    // so a word that lands in the wrong register shows up as a mismatch.
    std::vector<u32> r(words);
    for (u32 i = 0; i < words; ++i) r[i] = 0xA0 + i;
    r[1] = 0;
    return r;
}

// The lengths differ by stage: 12 words for the pixel record, 7 for VS, CS, GS and HS, 4 for ES
// and LS. The records live at namespace scope, so the lambdas in the tables can use them without a
// capture.
const std::vector<u32> kVs = Record(7);
const std::vector<u32> kPs = Record(12);
const std::vector<u32> kCs = Record(7);
const std::vector<u32> kEs = Record(4);
const std::vector<u32> kGs = Record(7);
const std::vector<u32> kHs = Record(7);
const std::vector<u32> kLs = Record(4);

// One setter call, the packets it must write and the size of its fixed block in dwords. The
// packets and the filler header together have to account for the whole block, which the test
// checks by walking it.
struct SetterCase {
    std::string name;
    u32 block;
    Setter set;
    std::vector<u32> packets;
    // A count of 0x0A means 11 body dwords, 12 with the header. That is what remains in the blocks
    // written from a record: VS has 17 dwords of packets in 29, PS 28 in 40 and LS 11 in 23. The
    // pixel setters without a record write fewer packets and therefore state a longer filler.
    u32 filler_header = 0xC00A1000;
};

// The two shader-register packets are the same for set and update; the context registers alone
// change form. The twelve record words are each used once, and the second value is 0 because that
// is the record's high address word.
Golden PsBlock(bool update) {
    Golden g;
    g.Sh(0x08, {0xA0, 0}).Sh(0x0A, {0xA2, 0xA3});
    const auto ctx = [&](u32 reg, std::vector<u32> v) { update ? g.Marked(reg, v) : g.Ctx(reg, v); };
    ctx(0x1C4, {0xA4, 0xA5});
    ctx(0x1B3, {0xA6, 0xA7});
    ctx(0x1B6, {0xA8});
    ctx(0x1B8, {0xA9});
    ctx(0x203, {0xAA});
    ctx(0x8F, {0xAB});
    return g;
}

// The modifier case of the compute setter can be traced from its record: resource word 0xA2 loses
// bits 6-9 and becomes 0x22, then modifier 0x40 is ORed in, giving 0x62. LS writes register 0x14B
// on its own before the pair 0x14A and 0x14B, so 0xA3 appears twice. Without a record, the pixel
// setters still write a complete block: 7 dwords of packets and a filler of 33, or 10 and 30 for
// the 350 variants.
const std::vector<SetterCase>& Cases() {
    static const std::vector<SetterCase> cases = {
        {"SetVsShader", 29, [](u32* c, u32 s) { return sceGnmSetVsShader(c, s, kVs.data(), 0); },
         {0xC0027600, 0x48, 0xA0, 0, 0xC0027600, 0x4A, 0xA2, 0xA3, 0xC0016900, 0x207, 0xA6,
          0xC0016900, 0x1B1, 0xA4, 0xC0016900, 0x1C3, 0xA5}},
        {"UpdateVsShader", 29,
         [](u32* c, u32 s) { return sceGnmUpdateVsShader(c, s, kVs.data(), 0); },
         {0xC0027600, 0x48, 0xA0, 0, 0xC0027600, 0x4A, 0xA2, 0xA3, 0xC0011000, 0xC01E0207, 0xA6,
          0xC0011000, 0xC01E01B1, 0xA4, 0xC0011000, 0xC01E01C3, 0xA5}},
        {"SetPsShader", 40, [](u32* c, u32 s) { return sceGnmSetPsShader(c, s, kPs.data()); },
         PsBlock(false).words},
        {"SetPsShader350", 40,
         [](u32* c, u32 s) { return sceGnmSetPsShader350(c, s, kPs.data()); },
         PsBlock(false).words},
        {"UpdatePsShader", 40,
         [](u32* c, u32 s) { return sceGnmUpdatePsShader(c, s, kPs.data()); },
         PsBlock(true).words},
        {"UpdatePsShader350", 40,
         [](u32* c, u32 s) { return sceGnmUpdatePsShader350(c, s, kPs.data()); },
         PsBlock(true).words},
        {"SetCsShader", 25, [](u32* c, u32 s) { return sceGnmSetCsShader(c, s, kCs.data()); },
         Golden{}.Sh(0x20C, {0xA0, 0}).Sh(0x212, {0xA2, 0xA3}).Sh(0x207, {0xA4, 0xA5, 0xA6}).words},
        {"SetCsShaderWithModifier", 25,
         [](u32* c, u32 s) { return sceGnmSetCsShaderWithModifier(c, s, kCs.data(), 0x40); },
         Golden{}.Sh(0x20C, {0xA0, 0}).Sh(0x212, {0x62, 0xA3}).Sh(0x207, {0xA4, 0xA5, 0xA6}).words},
        {"SetEsShader", 20, [](u32* c, u32 s) { return sceGnmSetEsShader(c, s, kEs.data(), 0); },
         Golden{}.Sh(0xC8, {0xA0, 0}).Sh(0xCA, {0xA2, 0xA3}).words},
        {"SetGsShader", 29, [](u32* c, u32 s) { return sceGnmSetGsShader(c, s, kGs.data()); },
         Golden{}.Sh(0x88, {0xA0, 0}).Sh(0x8A, {0xA2, 0xA3}).Ctx(0x2E5, {0xA4}).Ctx(0x29B, {0xA5})
             .Ctx(0x2E4, {0xA6}).words},
        {"UpdateGsShader", 29,
         [](u32* c, u32 s) { return sceGnmUpdateGsShader(c, s, kGs.data()); },
         Golden{}.Sh(0x88, {0xA0, 0}).Sh(0x8A, {0xA2, 0xA3}).Marked(0x2E5, {0xA4})
             .Marked(0x29B, {0xA5}).Marked(0x2E4, {0xA6}).words},
        {"SetHsShader", 30,
         [](u32* c, u32 s) { return sceGnmSetHsShader(c, s, kHs.data(), 0x77); },
         Golden{}.Sh(0x108, {0xA0, 0}).Sh(0x10A, {0xA2, 0xA3}).Ctx(0x286, {0xA5, 0xA6})
             .Ctx(0x2DB, {0xA4}).Ctx(0x2D6, {0x77}).words},
        {"UpdateHsShader", 30,
         [](u32* c, u32 s) { return sceGnmUpdateHsShader(c, s, kHs.data(), 0x77); },
         Golden{}.Sh(0x108, {0xA0, 0}).Sh(0x10A, {0xA2, 0xA3}).Marked(0x286, {0xA5, 0xA6})
             .Marked(0x2DB, {0xA4}).Marked(0x2D6, {0x77}).words},
        {"SetLsShader", 23, [](u32* c, u32 s) { return sceGnmSetLsShader(c, s, kLs.data(), 0); },
         Golden{}.Sh(0x148, {0xA0, 0}).Sh(0x14B, {0xA3}).Sh(0x14A, {0xA2, 0xA3}).words},
        {"SetPsShader without a record", 40,
         [](u32* c, u32 s) { return sceGnmSetPsShader(c, s, nullptr); },
         Golden{}.Sh(0x08, {0, 0}).Ctx(0x203, {0}).words, 0xC01F1000},
        {"SetPsShader350 without a record", 40,
         [](u32* c, u32 s) { return sceGnmSetPsShader350(c, s, nullptr); },
         Golden{}.Sh(0x08, {0, 0}).Ctx(0x203, {0}).Ctx(0x8F, {0xF}).words, 0xC01C1000},
        {"UpdatePsShader without a record", 40,
         [](u32* c, u32 s) { return sceGnmUpdatePsShader(c, s, nullptr); },
         Golden{}.Sh(0x08, {0, 0}).Marked(0x203, {0}).words, 0xC01F1000},
        {"UpdatePsShader350 without a record (0x8F stays a register write)", 40,
         [](u32* c, u32 s) { return sceGnmUpdatePsShader350(c, s, nullptr); },
         Golden{}.Sh(0x08, {0, 0}).Marked(0x203, {0}).Ctx(0x8F, {0xF}).words, 0xC01C1000},
    };
    return cases;
}

TEST(GnmShaderSetters, WriteTheirBlockThenAFillerToItsEnd) {
    for (const SetterCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // More space than needed: exactly the block is written.
        CanaryBuffer buffer(c.block + 8);
        // Unlike the draw writers, the setters accept more room than they need. The filler must
        // still stop at the block and not stretch over the 8 spare dwords.
        ASSERT_EQ(c.set(buffer.data(), c.block + 8), 0);
        const auto words = buffer.Words();
        // The filler starts right after the expected packets, so their count is also its index.
        const u32 filler = static_cast<u32>(c.packets.size());
        EXPECT_EQ(std::vector<u32>(words.begin(), words.begin() + filler), c.packets);
        EXPECT_EQ(words[filler], c.filler_header);
        EXPECT_EQ(words[filler + 1], 0u);
        // The range covers both the rest of the filler's body and the 8 spare dwords; neither may
        // be written.
        for (u32 i = filler + 2; i < c.block + 8; ++i) {
            EXPECT_EQ(words[i], CanaryBuffer::kFill) << "dword " << i;
        }
        // The filler's header covers the rest of the block.
        const auto packets = WalkPackets(words.first(c.block));
        ASSERT_TRUE(packets.has_value());
        // For SetVsShader the filler begins at dword 17 and its 12 dwords end at 29, the end of
        // the walked span.
        EXPECT_EQ(packets->back().offset, filler);
        EXPECT_TRUE(buffer.CanariesIntact());

        CanaryBuffer exact(c.block);
        EXPECT_EQ(c.set(exact.data(), c.block), 0);
        EXPECT_TRUE(exact.CanariesIntact());

        // One dword below the block is refused as a whole, even though the packets before the
        // filler would fit.
        CanaryBuffer short_buffer(c.block - 1);
        EXPECT_EQ(c.set(short_buffer.data(), c.block - 1), -1);
        EXPECT_TRUE(short_buffer.Untouched());
        EXPECT_EQ(c.set(nullptr, c.block), -1);
    }
}

// A modifier of 0 leaves the resource word alone. Otherwise the bits belonging to the modifier are
// cleared before it is ORed in: for VS, 0x3FF drops bits 6-9 to 0x3F, and 0x40 makes it 0x7F.
TEST(GnmShaderSetters, ModifiersClearTheirBitsThenSetTheirOwn) {
    struct Case {
        std::string name;
        std::function<s32(u32*, const u32*, u32)> set;
        // The address packet fills dwords 0-3, and the next packet has its header at 4, its
        // register at 5 and its first value at 6. LS has a three-dword packet in between, which
        // moves the value to 9.
        u32 resource_dword; // where resource word 1 lands
        u32 resource1;
        u32 modifier;
        u32 expected;
    };
    // These wrappers fix each setter's block size and give the setters one signature, so the table
    // varies nothing but the record and the modifier.
    const auto vs = [](u32* c, const u32* r, u32 m) { return sceGnmSetVsShader(c, 29, r, m); };
    const auto es = [](u32* c, const u32* r, u32 m) { return sceGnmSetEsShader(c, 20, r, m); };
    const auto cs = [](u32* c, const u32* r, u32 m) {
        return sceGnmSetCsShaderWithModifier(c, 25, r, m);
    };
    const auto ls = [](u32* c, const u32* r, u32 m) { return sceGnmSetLsShader(c, 23, r, m); };
    // The groups of bits cleared depend on the stage and the modifier. With 0x030003FF, CS and
    // 0x80 give 0x030000BF, so bits 24-25 survive; LS keeps them with 0x40 but drops them with
    // 0x01000000, ending at 0x0100003F.
    const Case cases[] = {
        {"VS 0x40 over 0x3FF", vs, 6, 0x3FF, 0x40, 0x7F},
        {"VS 0 leaves the word", vs, 6, 0x030003FF, 0, 0x030003FF},
        {"VS high bits cleared too", vs, 6, 0x030003FF, 0x01000000, 0x0100003F},
        {"ES 0x40", es, 6, 0x3FF, 0x40, 0x7F},
        {"CS 0x80 clears only bits 6-9", cs, 6, 0x030003FF, 0x80, 0x030000BF},
        {"LS 0x40 keeps bits 24-25", ls, 9, 0x030003FF, 0x40, 0x0300007F},
        {"LS 0x01000000 clears bits 24-25", ls, 9, 0x030003FF, 0x01000000, 0x0100003F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Seven words are enough for the longest record used here; ES and LS need four. Index 2 is
        // the word that the modifier acts on.
        std::vector<u32> regs = Record(7);
        regs[2] = c.resource1;
        std::vector<u32> out(40, 0);
        ASSERT_EQ(c.set(out.data(), regs.data(), c.modifier), 0);
        EXPECT_EQ(out[c.resource_dword], c.expected);
    }
}

TEST(GnmShaderSetters, RejectionsWriteNothingAndSayWhy) {
    // A non-zero high address word makes a record invalid. Twelve words suit the pixel setters,
    // and the shorter-record setters can share it. The lambdas below capture it by reference, so
    // it has to outlive the table.
    std::vector<u32> high = Record(12);
    high[1] = 1;
    struct Case {
        std::string name;
        Setter set;
        std::string message; // empty: no line
    };
    const auto line = [](const char* text) { return std::string{text}; };
    // The messages differ between setters by a final full stop, and that difference is part of
    // what is checked. A buffer that is null or too short is refused without a log line, which the
    // empty messages stand for.
    const Case cases[] = {
        {"VS null record", [](u32* c, u32 s) { return sceGnmSetVsShader(c, s, nullptr, 0); },
         line("Null pointer passed as argument")},
        {"CS null record", [](u32* c, u32 s) { return sceGnmSetCsShader(c, s, nullptr); },
         line("Null pointer in shader registers.")},
        {"CS with modifier null record",
         [](u32* c, u32 s) { return sceGnmSetCsShaderWithModifier(c, s, nullptr, 0); },
         line("Null pointer in shader registers.")},
        {"GS null record", [](u32* c, u32 s) { return sceGnmUpdateGsShader(c, s, nullptr); },
         line("Null pointer passed as argument")},
        {"VS modifier outside", [](u32* c, u32 s) { return sceGnmSetVsShader(c, s, kVs.data(), 4); },
         line("Invalid modifier mask")},
        {"UpdateVs modifier outside",
         [](u32* c, u32 s) { return sceGnmUpdateVsShader(c, s, kVs.data(), 0x04000000); },
         line("Invalid modifier mask")},
        {"CS modifier 0x01000000",
         [](u32* c, u32 s) { return sceGnmSetCsShaderWithModifier(c, s, kCs.data(), 0x01000000); },
         line("Invalid modifier mask.")},
        {"LS modifier outside", [](u32* c, u32 s) { return sceGnmSetLsShader(c, s, kLs.data(), 1); },
         line("Invalid modifier mask")},
        {"VS address high", [&](u32* c, u32 s) { return sceGnmSetVsShader(c, s, high.data(), 0); },
         line("Invalid shader address")},
        {"HS address high",
         [&](u32* c, u32 s) { return sceGnmUpdateHsShader(c, s, high.data(), 0); },
         line("Invalid shader address")},
        {"PS address high", [&](u32* c, u32 s) { return sceGnmSetPsShader(c, s, high.data()); },
         line("Invalid shader address.")},
        {"UpdatePs350 address high",
         [&](u32* c, u32 s) { return sceGnmUpdatePsShader350(c, s, high.data()); },
         line("Invalid shader address.")},
        {"CS address high", [&](u32* c, u32 s) { return sceGnmSetCsShader(c, s, high.data()); },
         line("Invalid shader address.")},
        {"UpdateHs one dword short",
         [](u32* c, u32) { return sceGnmUpdateHsShader(c, 29, kHs.data(), 0); }, ""},
        {"embedded PS id 2", [](u32* c, u32 s) { return sceGnmSetEmbeddedPsShader(c, s, 2, 0); },
         line("Unknown shader id 2")},
        {"embedded VS id 1", [](u32* c, u32 s) { return sceGnmSetEmbeddedVsShader(c, s, 1, 0); },
         line("Unknown shader id 1")},
        {"embedded VS short", [](u32* c, u32) { return sceGnmSetEmbeddedVsShader(c, 28, 0, 0); },
         ""},
        {"embedded PS null buffer",
         [](u32*, u32 s) { return sceGnmSetEmbeddedPsShader(nullptr, s, 0, 0); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 40 dwords meet the largest block, so a size error arises only where a lambda passes its
        // own short size.
        CanaryBuffer buffer(40);
        ::testing::internal::CaptureStderr();
        const s32 result = c.set(buffer.data(), 40);
        // The capture has to be ended in each pass before the next one starts, because GoogleTest
        // allows one stderr capture at a time.
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Only a non-zero result is required here, since the error codes are not uniform: an
        // unknown embedded pixel shader id gives 0x8EEE00FF, not -1.
        EXPECT_NE(result, 0);
        EXPECT_TRUE(buffer.Untouched());
        EXPECT_TRUE(buffer.CanariesIntact());
        if (c.message.empty()) {
            EXPECT_EQ(log, "");
        } else {
            // The leading colon and the trailing newline pin both ends of the message, so "Invalid
            // modifier mask" does not match a line that ends in "mask." with a full stop.
            EXPECT_NE(log.find(": " + c.message + "\n"), std::string::npos) << log;
        }
    }
    // The temporary buffer lives until the call has returned, so its pointer stays valid
    // throughout.
    EXPECT_EQ(sceGnmSetEmbeddedPsShader(CanaryBuffer(40).data(), 40, 2, 0),
              static_cast<s32>(0x8EEE00FF));
}

} // namespace
} // namespace ks::test

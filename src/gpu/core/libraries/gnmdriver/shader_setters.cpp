// The game's shader setters: checks in a fixed order (space, record, modifier,
// program address), then the stage's register block.
#include "gpu/core/libraries/gnmdriver/shader_setters.h"

#include <algorithm>

#include "gpu/core/libraries/gnmdriver/gnmdriver.h"
#include "gpu/core/libraries/gnmdriver/pm4_words.h"
#include "gpu/shim/log.h"

namespace Libraries::GnmDriver {

// The first word after the header belongs to the body too, so the header must count it along with
// the values.
void RegisterBlockWriter::Packet(u32 header, u32 first, std::initializer_list<u32> values) {
    cmd[at++] = header;
    cmd[at++] = first;
    for (const u32 value : values) cmd[at++] = value;
}

// The register offset adds one to the body count: two values make a body of 3, header 0xC0027600
// and 4 dwords in all.
void RegisterBlockWriter::Sh(u32 reg, std::initializer_list<u32> values) {
    Packet(Pm4Type3(kOpSetShReg, 1 + static_cast<u32>(values.size())), reg, values);
}

// Both modes take the same number of dwords, so one block size fits the set and the update
// variants. In a marked NOP register 0x207 becomes the word 0xC01E0207.
void RegisterBlockWriter::Context(u32 reg, std::initializer_list<u32> values) {
    if (context == ContextWrites::Set) {
        SetContext(reg, values);
        return;
    }
    Packet(Pm4Type3(kOpNop, 1 + static_cast<u32>(values.size())), kMarkedContextNop | reg,
           values);
}

void RegisterBlockWriter::SetContext(u32 reg, std::initializer_list<u32> values) {
    Packet(Pm4Type3(kOpSetContextReg, 1 + static_cast<u32>(values.size())), reg, values);
}

// At least two dwords must remain, or the 0 lands past the block and the count in the header
// wraps. A VS block has used 17 of its 29 dwords here, so the NOP covers 12 and its header is
// 0xC00A1000. The position does not move, so this has to be the block's last call.
void RegisterBlockWriter::Filler(u32 block_dwords) {
    cmd[at] = Pm4NopCovering(block_dwords - at);
    cmd[at + 1] = 0;
}

// Word 1 is not written: the register after the address gets 0, so the caller must have refused a
// record with a non-zero word 1. Word 2 is skipped as well, because resource1 stands in for it.
void WriteVsBlock(u32* cmd, const VsRecord& r, u32 resource1, ContextWrites context) {
    RegisterBlockWriter w{cmd, context};
    w.Sh(0x48, {r[0], 0});
    w.Sh(0x4A, {resource1, r[3]});
    w.Context(0x207, {r[6]});
    w.Context(0x1B1, {r[4]});
    w.Context(0x1C3, {r[5]});
    w.Filler(kVsBlockDwords);
}

// Uses 28 of the 40 dwords before the filler. Resource word 1 goes in straight from the record, as
// the pixel setters take no modifier.
void WritePsBlock(u32* cmd, const PsRecord& r, ContextWrites context) {
    RegisterBlockWriter w{cmd, context};
    w.Sh(0x08, {r[0], 0});
    w.Sh(0x0A, {r[2], r[3]});
    w.Context(0x1C4, {r[4], r[5]});
    w.Context(0x1B3, {r[6], r[7]});
    w.Context(0x1B6, {r[8]});
    w.Context(0x1B8, {r[9]});
    w.Context(0x203, {r[10]});
    w.Context(0x8F, {r[11]});
    w.Filler(kPsBlockDwords);
}

namespace {

// Bits 6 to 9, 24 and 25. The compute mask below is a subset of this one, which the LS setter
// relies on.
constexpr u32 kVsEsModifierBits = 0x030003C0;
constexpr u32 kCsModifierBits = 0x000003C0;
constexpr const char* kAddressMessage = "Invalid shader address";
constexpr const char* kAddressMessageDot = "Invalid shader address.";

// Reads N words, so the null check on regs has to come first.
template <size_t N>
std::array<u32, N> Record(const u32* regs) {
    std::array<u32, N> words;
    std::copy_n(regs, N, words.begin());
    return words;
}

// Sizes are in dwords. This refusal writes no log line, unlike those that go through Reject.
bool NoSpace(const u32* cmd, u32 size, u32 block) {
    return cmd == nullptr || size < block;
}

// Logs and yields the refusal code in one expression. The setters call it before their first
// packet, so a refused call leaves the command buffer unchanged.
s32 Reject(const char* message) {
    LOG_ERROR(Lib_GnmDriver, "{}", message);
    return kRejected;
}

// True when the modifier has a bit beyond the allowed ones: 0x440 against 0x3C0 leaves 0x400 and
// is refused.
bool ModifierOutside(u32 modifier, u32 allowed) {
    return (modifier & ~allowed) != 0;
}

// Word 1 holds program address bits 40 and up, which the registers cannot carry.
bool AddressTooHigh(const u32* regs) {
    return regs[1] != 0;
}

// A zero modifier means "keep the record's word", not "clear the field". Any other value replaces
// the whole field: 0x2C0 with modifier 0x40 and cleared 0x3C0 gives 0x40. The modifier must have
// passed ModifierOutside, since its bits are or-ed in unmasked.
u32 Modified(u32 resource1, u32 modifier, u32 cleared) {
    return modifier == 0 ? resource1 : (resource1 & ~cleared) | modifier;
}

// Shared by the set and update variants, which differ only in how context registers are emitted.
// The space check leads because nothing may be written without it, and the null check precedes the
// reads of words 1 and 2.
s32 VsSetter(u32* cmd, u32 size, const u32* regs, u32 modifier, ContextWrites context) {
    if (NoSpace(cmd, size, kVsBlockDwords)) return kRejected;
    if (regs == nullptr) return Reject("Null pointer passed as argument");
    if (ModifierOutside(modifier, kVsEsModifierBits)) return Reject("Invalid modifier mask");
    if (AddressTooHigh(regs)) return Reject(kAddressMessage);
    WriteVsBlock(cmd, Record<7>(regs), Modified(regs[2], modifier, kVsEsModifierBits), context);
    return 0;
}

// A pixel setter without a record binds no shader: program 0 and no
// exported colour (the 350 variants also mask every target's output).
void WriteNoPixelShader(u32* cmd, ContextWrites context, bool sdk350) {
    RegisterBlockWriter w{cmd, context};
    w.Sh(0x08, {0, 0});
    w.Context(0x203, {0});
    // Goes out as a real SET_CONTEXT_REG even in the update variant, where the write above is only
    // a marked NOP.
    if (sdk350) w.SetContext(0x8F, {0xF});
    w.Filler(kPsBlockDwords);
}

s32 PsSetter(u32* cmd, u32 size, const u32* regs, ContextWrites context, bool sdk350) {
    if (NoSpace(cmd, size, kPsBlockDwords)) return kRejected;
    // A null record is a valid request here, while the other stages refuse it. The space check has
    // already run, as this path fills a whole block too.
    if (regs == nullptr) {
        WriteNoPixelShader(cmd, context, sdk350);
        return 0;
    }
    if (AddressTooHigh(regs)) return Reject(kAddressMessageDot);
    WritePsBlock(cmd, Record<12>(regs), context);
    return 0;
}

s32 CsSetter(u32* cmd, u32 size, const u32* regs, u32 modifier) {
    if (NoSpace(cmd, size, kCsBlockDwords)) return kRejected;
    if (regs == nullptr) return Reject("Null pointer in shader registers.");
    if (ModifierOutside(modifier, kCsModifierBits)) return Reject("Invalid modifier mask.");
    if (AddressTooHigh(regs)) return Reject(kAddressMessageDot);
    // The block holds no context registers, so the mode passed here has no effect.
    RegisterBlockWriter w{cmd, ContextWrites::Set};
    w.Sh(0x20C, {regs[0], 0});
    w.Sh(0x212, {Modified(regs[2], modifier, kCsModifierBits), regs[3]});
    w.Sh(0x207, {regs[4], regs[5], regs[6]});
    w.Filler(kCsBlockDwords);
    return 0;
}

// Like the VS path but without a modifier, so resource word 1 is written as the record has it.
s32 GsSetter(u32* cmd, u32 size, const u32* regs, ContextWrites context) {
    if (NoSpace(cmd, size, kGsBlockDwords)) return kRejected;
    if (regs == nullptr) return Reject("Null pointer passed as argument");
    if (AddressTooHigh(regs)) return Reject(kAddressMessage);
    RegisterBlockWriter w{cmd, context};
    w.Sh(0x88, {regs[0], 0});
    w.Sh(0x8A, {regs[2], regs[3]});
    w.Context(0x2E5, {regs[4]});
    w.Context(0x29B, {regs[5]});
    w.Context(0x2E4, {regs[6]});
    w.Filler(kGsBlockDwords);
    return 0;
}

s32 HsSetter(u32* cmd, u32 size, const u32* regs, u32 tess_factor_word,
             ContextWrites context) {
    if (NoSpace(cmd, size, kHsBlockDwords)) return kRejected;
    if (regs == nullptr) return Reject("Null pointer passed as argument");
    if (AddressTooHigh(regs)) return Reject(kAddressMessage);
    RegisterBlockWriter w{cmd, context};
    w.Sh(0x108, {regs[0], 0});
    w.Sh(0x10A, {regs[2], regs[3]});
    // Words 5 and 6 go out before word 4; the order of the packets does not follow the record.
    w.Context(0x286, {regs[5], regs[6]});
    w.Context(0x2DB, {regs[4]});
    // This value comes from the call's own argument, not from the record.
    w.Context(0x2D6, {tess_factor_word});
    w.Filler(kHsBlockDwords);
    return 0;
}

} // namespace

s32 sceGnmSetVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier) {
    return VsSetter(cmd, size, vs_regs, modifier, ContextWrites::Set);
}

s32 sceGnmUpdateVsShader(u32* cmd, u32 size, const u32* vs_regs, u32 modifier) {
    return VsSetter(cmd, size, vs_regs, modifier, ContextWrites::MarkedNop);
}

s32 sceGnmSetPsShader(u32* cmd, u32 size, const u32* ps_regs) {
    return PsSetter(cmd, size, ps_regs, ContextWrites::Set, false);
}

s32 sceGnmSetPsShader350(u32* cmd, u32 size, const u32* ps_regs) {
    return PsSetter(cmd, size, ps_regs, ContextWrites::Set, true);
}

s32 sceGnmUpdatePsShader(u32* cmd, u32 size, const u32* ps_regs) {
    return PsSetter(cmd, size, ps_regs, ContextWrites::MarkedNop, false);
}

s32 sceGnmUpdatePsShader350(u32* cmd, u32 size, const u32* ps_regs) {
    return PsSetter(cmd, size, ps_regs, ContextWrites::MarkedNop, true);
}

s32 sceGnmSetCsShader(u32* cmd, u32 size, const u32* cs_regs) {
    // Modifier 0 passes every check and leaves the record's resource word as it is.
    return CsSetter(cmd, size, cs_regs, 0);
}

s32 sceGnmSetCsShaderWithModifier(u32* cmd, u32 size, const u32* cs_regs, u32 modifier) {
    return CsSetter(cmd, size, cs_regs, modifier);
}

// Writes only the two SH packets, 8 of the 20 dwords, so there is no context mode to choose and no
// update variant here.
s32 sceGnmSetEsShader(u32* cmd, u32 size, const u32* es_regs, u32 modifier) {
    if (NoSpace(cmd, size, kEsBlockDwords)) return kRejected;
    if (es_regs == nullptr) return Reject("Null pointer passed as argument");
    if (ModifierOutside(modifier, kVsEsModifierBits)) return Reject("Invalid modifier mask");
    if (AddressTooHigh(es_regs)) return Reject(kAddressMessage);
    RegisterBlockWriter w{cmd, ContextWrites::Set};
    w.Sh(0xC8, {es_regs[0], 0});
    w.Sh(0xCA, {Modified(es_regs[2], modifier, kVsEsModifierBits), es_regs[3]});
    w.Filler(kEsBlockDwords);
    return 0;
}

s32 sceGnmSetGsShader(u32* cmd, u32 size, const u32* gs_regs) {
    return GsSetter(cmd, size, gs_regs, ContextWrites::Set);
}

s32 sceGnmUpdateGsShader(u32* cmd, u32 size, const u32* gs_regs) {
    return GsSetter(cmd, size, gs_regs, ContextWrites::MarkedNop);
}

s32 sceGnmSetHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 tess_factor_word) {
    return HsSetter(cmd, size, hs_regs, tess_factor_word, ContextWrites::Set);
}

s32 sceGnmUpdateHsShader(u32* cmd, u32 size, const u32* hs_regs, u32 tess_factor_word) {
    return HsSetter(cmd, size, hs_regs, tess_factor_word, ContextWrites::MarkedNop);
}

s32 sceGnmSetLsShader(u32* cmd, u32 size, const u32* ls_regs, u32 modifier) {
    if (NoSpace(cmd, size, kLsBlockDwords)) return kRejected;
    if (ls_regs == nullptr) return Reject("Null pointer passed as argument");
    if (ModifierOutside(modifier, kVsEsModifierBits)) return Reject("Invalid modifier mask");
    if (AddressTooHigh(ls_regs)) return Reject(kAddressMessage);
    // Only the wave-limit bits are cleared unless the modifier also sets higher ones.
    const u32 cleared = ModifierOutside(modifier, kCsModifierBits) ? kVsEsModifierBits
                                                                   : kCsModifierBits;
    RegisterBlockWriter w{cmd, ContextWrites::Set};
    w.Sh(0x148, {ls_regs[0], 0});
    // Register 0x14B is written here alone and again as the second value of the pair that starts
    // at 0x14A, both times with word 3. The block size counts both packets: 4 + 3 + 4 dwords, then
    // 12 of filler.
    w.Sh(0x14B, {ls_regs[3]});
    // With modifier 0x40 the record's bits 24 and 25 survive; with 0x01000040 both are cleared
    // first and only bit 24 is set again.
    w.Sh(0x14A, {Modified(ls_regs[2], modifier, cleared), ls_regs[3]});
    w.Filler(kLsBlockDwords);
    return 0;
}

} // namespace Libraries::GnmDriver

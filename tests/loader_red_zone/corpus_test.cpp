// Red-zone protection over compiler-made code: the jump tables the compiler
// emitted are found with exactly its targets; every patched function returns
// what the original returns; and under a fault handler that writes below the
// interrupted stack pointer before resuming the access, the originals lose
// their red-zone data while the patched functions keep it.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "loader/red_zone/function_decoding.h"
#include "loader/red_zone/jump_table.h"
#include "loader/red_zone/red_zone_entry.h"
#include "red_zone_corpus.h"
#include "red_zone_image.h"

namespace ks::loader::red_zone {
namespace {

using test::CpuState;
using test::RedZoneImage;

// Pairs the shared, read-only corpus with a private executable copy of its image, so patching in
// one test cannot change what another one runs. Offsets in the corpus are relative to the image;
// base() turns them into addresses.
struct LoadedCorpus {
    const test::RedZoneCorpus& corpus = test::red_zone_corpus();
    RedZoneImage image;

    LoadedCorpus() { std::memcpy(image.image(), corpus.image.data(), corpus.image.size()); }
    uint64_t base() const { return image.at(0); }
    uint64_t code_end() const { return corpus.code_offset + corpus.code_size; }

    // Image offset of the function after the one at `start`, or the segment end.
    uint64_t function_end(uint64_t start) const {
        // The functions are keyed by name and not sorted by address, so this scans them all for
        // the nearest higher start. With starts at 0, 0x40 and 0x90, the end for 0x40 is 0x90, and
        // for 0x90 it is the end of the segment. The strict comparison skips other names for the
        // same address.
        uint64_t end = code_end();
        for (const auto& [name, at] : corpus.functions)
            if (at > start) end = std::min(end, at);
        return end;
    }

    bool patch() {
        ::testing::internal::CaptureStdout();
        const bool ok = aot_patch_redzone(image.image(), corpus.image.size(), corpus.code_offset,
                                          corpus.code_size, image.area(), RedZoneImage::kAreaSize);
        // Collected whether or not patching succeeded, so that a failed assertion can print the
        // patcher's own report.
        summary = ::testing::internal::GetCapturedStdout();
        return ok;
    }

    // Passes a, b and p in the first three integer argument registers and takes the result from
    // rax. The offset is the original entry, so after patch() the same call runs the patched
    // function.
    long call(uint64_t offset, long a, long b, long* p) {
        CpuState in;
        in.gpr[test::kRdi] = static_cast<uint64_t>(a);
        in.gpr[test::kRsi] = static_cast<uint64_t>(b);
        in.gpr[test::kRdx] = reinterpret_cast<uint64_t>(p);
        return static_cast<long>(image.call(base() + offset, in).gpr[test::kRax]);
    }

    std::string summary;
};

// rfind with position 0 can match only at the start, so it does not search the rest of the name.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

TEST(RedZoneCorpus, EveryJumpTableResolvesToTheCompilersTargets) {
    LoadedCorpus c;
    // Guards against an empty or shrunken corpus, with which the loop would pass without checking
    // much.
    ASSERT_GE(c.corpus.jump_tables.size(), 80u);
    for (const test::CorpusJumpTable& table : c.corpus.jump_tables) {
        const uint64_t start = c.corpus.functions.at(table.function);
        // The last two arguments bound where a jump table may lie; here that is the whole code
        // segment and not just the function.
        const DecodedFunction f =
            DecodeFunction(c.base() + start, c.base() + c.function_end(start),
                           c.base() + c.corpus.code_offset, c.base() + c.code_end());
        EXPECT_FALSE(f.has_unresolved_indirect_jumps) << table.function;
        int jumps = 0;
        for (const auto& [address, insn] : f.instructions) {
            // A dispatch is a jump through a register; direct jumps have an immediate operand and
            // are passed over.
            if (insn.mnemonic() != ZYDIS_MNEMONIC_JMP ||
                insn.operands[0].type != ZYDIS_OPERAND_TYPE_REGISTER)
                continue;
            ++jumps;
            std::vector<uint64_t> targets = ResolveBoundedJumpTable(
                f, insn, c.base() + start, c.base() + c.function_end(start),
                c.base() + c.corpus.code_offset, c.base() + c.code_end());
            // The resolver returns absolute addresses and the corpus stores image offsets. The
            // vectors are compared whole, so order and repeated targets count too.
            for (uint64_t& t : targets) t -= c.base();
            EXPECT_EQ(targets, table.targets) << table.function;
        }
        EXPECT_EQ(jumps, 1) << table.function;
    }
}

struct Input {
    long a, b;
    std::array<long, test::kCorpusTableLongs> p;
};

std::vector<Input> random_inputs(std::mt19937_64& rng, size_t count, long helper) {
    std::vector<Input> inputs(count);
    // b is a xor r with r from 0 to 11, so a ^ b gives back r whatever a is. The table entries
    // stay full 64-bit random values.
    for (Input& in : inputs) {
        in.a = static_cast<long>(rng());
        // a ^ b lands on the switch cases most of the time.
        in.b = in.a ^ static_cast<long>(rng() % 12);
        for (long& v : in.p) v = static_cast<long>(rng());
        // Set after the random fill, which would otherwise overwrite it.
        in.p[0] = helper;
    }
    return inputs;
}

// What the patcher remembers about an image outlives the LoadedCorpus, so it is dropped both
// before and after each test.
class RedZoneCorpusRun : public ::testing::Test {
protected:
    void SetUp() override { ForgetRedZoneImage(); }
    void TearDown() override { ForgetRedZoneImage(); }
};

TEST_F(RedZoneCorpusRun, PatchedFunctionsReturnWhatTheOriginalsReturn) {
    LoadedCorpus c;
    std::mt19937_64 rng(7);
    const long helper = static_cast<long>(c.base() + c.corpus.functions.at("corpus_helper"));
    const std::vector<Input> inputs = random_inputs(rng, 24, helper);
    // Filled before patch(), because patching rewrites the only executable copy and the originals
    // cannot be run afterwards.
    std::map<std::string, std::vector<long>> expected;
    for (const auto& [name, at] : c.corpus.functions) {
        if (name == "corpus_helper") continue;
        // The loop variable is a copy, so a function that writes to its table cannot change the
        // input for the next one.
        for (Input in : inputs) expected[name].push_back(c.call(at, in.a, in.b, in.p.data()));
    }
    const std::vector<uint8_t> before(c.image.image(), c.image.image() + c.corpus.image.size());
    ASSERT_TRUE(c.patch()) << c.summary;
    EXPECT_NE(c.summary.find("[RedZone AOT] Found .eh_frame_hdr at image +0x"), std::string::npos)
        << c.summary;
    EXPECT_NE(c.summary.find("(321 functions registered in DWARF EH table)"), std::string::npos)
        << c.summary;
    // The leading space matters: without it, "10 unrelocatable)" would match as well.
    EXPECT_NE(c.summary.find(" 0 unrelocatable)"), std::string::npos) << c.summary;

    size_t patched_leaves = 0;
    for (const auto& [name, at] : c.corpus.functions) {
        if (name == "corpus_helper") continue;
        // Compares the function's bytes before and after; any difference counts as patched.
        const bool changed = !std::equal(before.begin() + at, before.begin() + c.function_end(at),
                                         c.image.image() + at);
        if (starts_with(name, "leaf_") && changed) ++patched_leaves;
        for (size_t i = 0; i < inputs.size(); ++i) {
            Input in = inputs[i];
            EXPECT_EQ(c.call(at, in.a, in.b, in.p.data()), expected[name][i]) << name << " #" << i;
        }
    }
    // Without this, a patcher that changed nothing would pass the result comparison above.
    EXPECT_EQ(patched_leaves, 80u);
}

// The fault handler of this test: what a dispatcher that builds its records
// on the interrupted stack would do, then the access is allowed to retry.
uint8_t* g_guarded_page = nullptr;

void scribble_and_resume(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    auto* rsp = reinterpret_cast<uint8_t*>(uc->uc_mcontext.gregs[REG_RSP]);
    // Overwrites the 128 bytes below the interrupted stack pointer, which is the whole red zone. A
    // function that kept data there across the fault reads 0xA5 bytes afterwards.
    std::memset(rsp - 128, 0xA5, 128);
    auto* page = static_cast<uint8_t*>(info->si_addr);
    // Returning from the handler runs the faulting instruction again, so the page has to be
    // accessible by then.
    if (page >= g_guarded_page && page < g_guarded_page + 4096)
        mprotect(g_guarded_page, 4096, PROT_READ | PROT_WRITE);
    else
        signal(SIGSEGV, SIG_DFL); // not ours: fault again, for real
}

// Installs the handler and the guarded page for one scope. The page address is a global that the
// handler reads, so only one of these may exist at a time.
class ScribblingFaults {
public:
    ScribblingFaults() {
        g_guarded_page = static_cast<uint8_t*>(
            mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        alt_.ss_sp = alt_stack_.data();
        alt_.ss_size = alt_stack_.size();
        alt_.ss_flags = 0;
        sigaltstack(&alt_, &old_alt_);
        struct sigaction sa = {};
        sa.sa_sigaction = scribble_and_resume;
        // SA_ONSTACK puts the signal frame on the alternate stack, so the memset alone decides
        // what happens below the interrupted stack pointer. SA_SIGINFO supplies the fault address
        // and the saved registers.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigaction(SIGSEGV, &sa, &old_);
    }
    ~ScribblingFaults() {
        // The handler goes first, while the page and the stack it uses still exist.
        sigaction(SIGSEGV, &old_, nullptr);
        sigaltstack(&old_alt_, nullptr);
        munmap(g_guarded_page, 4096);
        g_guarded_page = nullptr;
    }
    // The table the function reads, on a page that faults on first touch.
    long* guarded_table(const Input& in) {
        // The handler leaves the page open after a fault, so every call has to load the table and
        // close the page again. All calls share the page, so a returned pointer is good for one
        // run only.
        mprotect(g_guarded_page, 4096, PROT_READ | PROT_WRITE);
        std::memcpy(g_guarded_page, in.p.data(), sizeof in.p);
        mprotect(g_guarded_page, 4096, PROT_NONE);
        return reinterpret_cast<long*>(g_guarded_page);
    }

private:
    std::vector<uint8_t> alt_stack_ = std::vector<uint8_t>(64 * 1024);
    stack_t alt_{}, old_alt_{};
    struct sigaction old_ = {};
};

TEST_F(RedZoneCorpusRun, FaultsThatWriteBelowTheStackPointerSpareOnlyPatchedFunctions) {
    LoadedCorpus c;
    std::mt19937_64 rng(11);
    // The helper address is 0 here because only leaf_ and mix_ functions are run.
    const std::vector<Input> inputs = random_inputs(rng, 8, 0);
    std::vector<std::pair<std::string, uint64_t>> leaves;
    for (const auto& [name, at] : c.corpus.functions)
        if (starts_with(name, "leaf_") || starts_with(name, "mix_")) leaves.emplace_back(name, at);
    // The reference results come from ordinary memory, where no fault occurs.
    std::map<std::string, std::vector<long>> expected;
    for (const auto& [name, at] : leaves)
        for (Input in : inputs) expected[name].push_back(c.call(at, in.a, in.b, in.p.data()));

    size_t wrong_before = 0;
    {
        // The inner scope removes the handler and the page before patching; a second object is
        // made for the patched run.
        ScribblingFaults faults;
        for (const auto& [name, at] : leaves) {
            bool any_wrong = false;
            for (size_t i = 0; i < inputs.size(); ++i)
                any_wrong |= c.call(at, inputs[i].a, inputs[i].b, faults.guarded_table(inputs[i])) !=
                             expected[name][i];
            // One wrong result among the eight inputs is enough, since an input may take a path
            // that keeps nothing in the red zone.
            if (any_wrong) ++wrong_before;
        }
    }
    // Shows that the fault really does harm every original; otherwise the run after patching would
    // prove nothing.
    EXPECT_EQ(wrong_before, leaves.size());

    ASSERT_TRUE(c.patch()) << c.summary;
    ScribblingFaults faults;
    for (const auto& [name, at] : leaves)
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(c.call(at, inputs[i].a, inputs[i].b, faults.guarded_table(inputs[i])),
                      expected[name][i])
                << name << " #" << i;
}

} // namespace
} // namespace ks::loader::red_zone

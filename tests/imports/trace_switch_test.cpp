// The trace switches of import binding, each case in a fresh process since
// the switches are read once.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "child_process/child_process.h"
#include "fake_gpu_symbols.h"
#include "runtime/imports/resolve_chain.h"
#include "runtime/imports/trace_switches.h"
#include "runtime/imports/trace_wrappers.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ks::test::EnvChange;
using ks::test::IsChild;
using ks::test::RunSelf;

std::string nid(const char* function) { return ks::compute_nid(function); }

// A GPU function of ten arguments: answers with a digest of all of them, so
// a wrapper that dropped or moved one changes the result.
uint64_t gpu_ten(uint64_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4, uint64_t a5,
                 uint64_t a6, uint64_t a7, uint64_t a8, uint64_t a9) {
    const uint64_t args[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9};
    uint64_t digest = 0;
    for (uint64_t a : args) digest = digest * 31 + a;
    return digest;
}
using TenArgs = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                             uint64_t, uint64_t, uint64_t, uint64_t);

TEST(TraceSwitch, IsOnWhenTheValueBeginsWithOne) {
    const struct {
        const char* ks;
        const char* dh;
        bool on;
    } kCases[] = {{"1", nullptr, true},  {"10", nullptr, true}, {"yes", nullptr, false},
                  {"0", "1", false},     {nullptr, "1", true},  {nullptr, "true", false},
                  {"", "1", false},      {nullptr, nullptr, false}};
    for (const auto& c : kCases) {
        c.ks ? setenv("KS_TEST_SWITCH", c.ks, 1) : unsetenv("KS_TEST_SWITCH");
        c.dh ? setenv("DH_TEST_SWITCH", c.dh, 1) : unsetenv("DH_TEST_SWITCH");
        EXPECT_EQ(read_trace_switch("KS_TEST_SWITCH", "DH_TEST_SWITCH"), c.on)
            << (c.ks ? c.ks : "unset") << " / " << (c.dh ? c.dh : "unset");
    }
    unsetenv("KS_TEST_SWITCH");
    unsetenv("DH_TEST_SWITCH");
}

char kLibraryAnswer;
void* library(const char* key) {
    return std::string(key) == nid("pthread_mutex_lock") + "#I#J" ? &kLibraryAnswer : nullptr;
}

// Child: binds a few imports; the parent reads the trace lines.
TEST(TraceChild, Resolve) {
    if (!IsChild()) GTEST_SKIP();
    runtime_install_library(RuntimeLibrary::mutex, library, nullptr);
    runtime_start(1);
    test::gpu_records() = {{nid("sceGnmDrawIndex"), reinterpret_cast<void*>(0x1234abcd5678)}};
    for (const std::string& key : {nid("pthread_yield") + "#j#B", nid("pthread_mutex_lock") + "#s#B",
                                  nid("sceGnmDrawIndex") + "#q#l", std::string("ZZZZZZZZZZZ#a#b")})
        dovo4_loader_resolve(key.c_str(), false);
}

TEST(TraceResolve, PrintsOneLinePerImportOnlyWhenOn) {
    const std::string yield = nid("pthread_yield") + "#j#B";
    const std::string lock = nid("pthread_mutex_lock") + "#s#B";
    const std::string draw = nid("sceGnmDrawIndex") + "#q#l";
    auto on = RunSelf("TraceChild.Resolve", {{"KS_TRACE_RESOLVE", "1"}});
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_THAT(on.err, HasSubstr("KS resolve " + yield + " -> delta 0x"));
    EXPECT_THAT(on.err, ::testing::ContainsRegex("KS resolve " + lock + " -> stock [0-9a-f]+\n"));
    EXPECT_THAT(on.err, HasSubstr("KS resolve " + draw + " -> gpu abcd5678\n"));
    EXPECT_THAT(on.err, HasSubstr("KS resolve ZZZZZZZZZZZ#a#b -> TRAP\n"));
    auto fallback = RunSelf("TraceChild.Resolve",
                            {{"KS_TRACE_RESOLVE", std::nullopt}, {"DH_TRACE_RESOLVE", "1"}});
    EXPECT_THAT(fallback.err, HasSubstr("-> TRAP\n"));
    auto off = RunSelf("TraceChild.Resolve", {{"KS_TRACE_RESOLVE", "0"}, {"DH_TRACE_RESOLVE", "1"}});
    EXPECT_EQ(off.exit_code, 0) << off.err;
    EXPECT_THAT(off.err, Not(HasSubstr("KS resolve")));
}

// Child: a traced GPU function binds to its wrapper only when the routes gave
// nothing; the wrapper passes all ten arguments and prints the result.
TEST(TraceChild, Gpu) {
    if (!IsChild()) GTEST_SKIP();
    runtime_start(1);
    const std::string begin = nid("sceGnmBeginWorkload") + "#q#l";
    void* bound = dovo4_loader_resolve(begin.c_str(), false);
    ASSERT_EQ(bound, trace_wrap("sceGnmBeginWorkload"));
    const auto call = reinterpret_cast<TenArgs>(bound);
    EXPECT_EQ(call(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), 0x80D11000u); // GPU library lacks it
    test::gpu_records() = {{nid("sceGnmBeginWorkload"), reinterpret_cast<void*>(&gpu_ten)}};
    const uint64_t expected = static_cast<uint32_t>(gpu_ten(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
    EXPECT_EQ(call(1, 2, 3, 4, 5, 6, 7, 8, 9, 10), expected);
    std::fprintf(stderr, "expected %d\n", static_cast<int32_t>(expected));
    // Not a traced function: bound as without tracing.
    EXPECT_EQ(dovo4_loader_resolve((nid("sceGnmDrawIndex") + "#q#l").c_str(), false), nullptr);
}

TEST(TraceGpu, WrapsTracedGpuFunctions) {
    auto run = RunSelf("TraceChild.Gpu", {{"KS_TRACE_GPU", "1"}});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("FAILED")));
    EXPECT_THAT(run.err, HasSubstr("KS gpu sceGnmBeginWorkload: MISSING\n"));
    const size_t at = run.err.find("expected ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const std::string value = run.err.substr(at + 9, run.err.find('\n', at) - at - 9);
    EXPECT_THAT(run.err, HasSubstr("KS gpu sceGnmBeginWorkload() = " + value + "\n"));
    // Without the switch the import is not bound to the wrapper (the child's
    // first check fails).
    auto off = RunSelf("TraceChild.Gpu", {{"KS_TRACE_GPU", std::nullopt}});
    EXPECT_THAT(off.out, HasSubstr("FAILED"));
}

} // namespace
} // namespace dovo4::runtime

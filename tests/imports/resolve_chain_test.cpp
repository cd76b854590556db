// The resolve chain: import-table routes first, then the library chain under
// the stock key, then the GPU library; each against tables the test fills.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fake_gpu_symbols.h"
#include "runtime/imports/host_functions.h"
#include "runtime/imports/resolve_chain.h"
#include "runtime/imports/routes.h"
#include "runtime/imports/thread_adapters.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

using test::gpu_records;

// Distinct fake addresses: only compared, never called.
char kLibraryAnswer, kGpuAnswer, kOpenHost, kPlayGoClose, kTrophyUnlock, kGetSchedParam,
    kStubVoid, kStubMinusOne, kStubZero, kSaveMount;

std::string nid(const char* function) { return ks::compute_nid(function); }

// An emulated library that answers every key whose NID it knows and records
// the keys it was asked.
std::set<std::string> library_nids;
std::vector<std::string> library_asked;
void* fake_library(const char* key) {
    library_asked.emplace_back(key);
    // The whole key is compared here, and this NID is missing from library_nids, so a lookup that
    // swapped the game's suffix for another would get null.
    if (std::string(key) == nid("sceSaveDataMount2") + "#K#L") return &kSaveMount;
    // The first eleven characters are the NID and the suffix is ignored, so a key must be at least
    // that long to be read here.
    return library_nids.count(std::string(key, 11)) ? &kLibraryAnswer : nullptr;
}

// Each test gets a library, a GPU table and a few host functions, all held in process-wide tables.
// SetUp fills them and TearDown empties them again, so a test may add a host of its own without
// undoing it.
class ResolveChain : public ::testing::Test {
protected:
    void SetUp() override {
        runtime_install_library(RuntimeLibrary::mutex, fake_library, nullptr);
        // 1 starts the runtime with the libraries answering; 0, used further down, is the strict
        // mode in which they are not asked.
        runtime_start(1);
        library_asked.clear();
        // The mutex, draw and calloc NIDs are also in the GPU table with another address, so the
        // returned pointer tells which table answered. close is known to the library alone: a null
        // result for it shows that the library was passed over.
        library_nids = {nid("pthread_mutex_lock"), nid("sceGnmDrawIndex"), nid("close"),
                        nid("calloc")};
        // GPU records are filed under the bare NID, without a suffix. open is listed although it
        // has a host route, to show that the route wins.
        gpu_records() = {{nid("sceGnmDrawIndex"), &kGpuAnswer}, {nid("open"), &kGpuAnswer},
                         {nid("calloc"), &kGpuAnswer}, {nid("pthread_mutex_lock"), &kGpuAnswer},
                         {"NotANid", &kGpuAnswer}};
        // Hosts left out here count as absent: the cases for close, scePlayGoTerminate and the
        // scheduling adapter depend on that.
        imports_provide_host(HostFunction::file_open, &kOpenHost);
        imports_provide_host(HostFunction::playgo_close, &kPlayGoClose);
        imports_provide_host(HostFunction::dovo4_toolkit_trophy_unlock, &kTrophyUnlock);
        imports_provide_host(HostFunction::stub_void, &kStubVoid);
        imports_provide_host(HostFunction::stub_minus_one, &kStubMinusOne);
        imports_provide_host(HostFunction::stub_zero, &kStubZero);
    }
    void TearDown() override {
        runtime_install_library(RuntimeLibrary::mutex, nullptr, nullptr);
        // Clears the whole enum rather than the hosts set above, which also removes those a single
        // test provided.
        for (size_t h = 0; h < static_cast<size_t>(HostFunction::Count); ++h)
            imports_provide_host(static_cast<HostFunction>(h), nullptr);
        gpu_records().clear();
        runtime_start(0);
    }
};

struct ChainCase {
    const char* what;
    std::string key;
    bool strict;
    void* expected;
    // Whether the libraries would be asked in normal mode. The check combines it with strict: the
    // strict mutex case has true here, yet no library call may be recorded.
    bool library_asked;
};

TEST_F(ResolveChain, AsksTheTablesInOrder) {
    const ChainCase kCases[] = {
        {"a copy route with its host beats the GPU library", nid("open") + "#j#B", false,
         &kOpenHost, false},
        {"a copy route without its host, no forward key: only the GPU library",
         nid("close") + "#j#B", false, nullptr, false},
        {"a forwarded import goes to the libraries", nid("pthread_mutex_lock") + "#s#B", false,
         &kLibraryAnswer, true},
        {"a GPU library function never reaches the libraries", nid("sceGnmDrawIndex") + "#q#l",
         false, &kGpuAnswer, false},
        {"a libc fall-through without forward key: GPU library", nid("calloc") + "#t#n", false,
         &kGpuAnswer, false},
        {"unknown to the game's table: GPU library only", "NotANid#a#b", false, &kGpuAnswer,
         false},
        {"unknown everywhere", "ZZZZZZZZZZZ#a#b", false, nullptr, false},
        {"strict: the libraries answer nothing, the GPU library still does",
         nid("pthread_mutex_lock") + "#s#B", true, &kGpuAnswer, true},
        {"strict: routes still bind", nid("open") + "#j#B", true, &kOpenHost, false},
        {"an adapt route", nid("scePlayGoClose") + "#H#I", false, &kPlayGoClose, false},
        {"an adapt route without its host", nid("scePlayGoTerminate") + "#H#I", false, nullptr,
         false},
        {"a fixed toolkit NID", nid("_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_"
                                    "19UnlockTrophyRequestEb") + "#libSceNpToolkit",
         false, &kTrophyUnlock, false},
        {"a toolkit constructor", nid("_ZN3sce7Toolkit2NP9NpTitleIdC1Ev") + "#libSceNpToolkit",
         false, &kStubVoid, false},
        {"a toolkit request", nid("_ZN3sce7Toolkit2NP9Interface9terminateEv") + "#libSceNpToolkit",
         false, &kStubZero, false},
        {"a symbol forward goes to the libraries with the game key",
         nid("sceSaveDataMount2") + "#K#L", false, &kSaveMount, true},
    };
    for (const ChainCase& c : kCases) {
        // The mode is set again for each case, since a strict case would otherwise carry over into
        // the next one.
        runtime_start(c.strict ? 0 : 1);
        // Emptied so that the keys recorded belong to this case and not to SetUp or an earlier
        // one.
        library_asked.clear();
        EXPECT_EQ(dovo4_loader_resolve(c.key.c_str(), false), c.expected) << c.what;
        EXPECT_EQ(!library_asked.empty(), c.library_asked && !c.strict) << c.what;
    }
}

TEST_F(ResolveChain, TheLibrariesSeeTheStockKey) {
    const std::string game_key = nid("pthread_mutex_lock") + "#s#B";
    ASSERT_EQ(dovo4_loader_resolve(game_key.c_str(), false), &kLibraryAnswer);
    // front() on an empty vector is undefined, so the test stops here if no key was recorded.
    ASSERT_FALSE(library_asked.empty());
    // The NID is kept and the game's suffix #s#B is replaced by the stock #I#J before the first
    // library is asked.
    EXPECT_EQ(library_asked.front(), nid("pthread_mutex_lock") + "#I#J");
}

// The registry's own guest functions are reached through the forward key,
// whatever codes the game's key carries.
TEST_F(ResolveChain, BuiltinsBindThroughTheirStockKey) {
    // Neither the fake library nor the GPU table knows these NIDs, so a non-null answer can come
    // from neither of them.
    EXPECT_NE(dovo4_loader_resolve((nid("__stack_chk_fail") + "#s#B").c_str(), false), nullptr);
    EXPECT_NE(dovo4_loader_resolve((nid("exit") + "#t#n").c_str(), false), nullptr);
    EXPECT_NE(dovo4_loader_resolve((nid("__stack_chk_guard") + "#s#B").c_str(), true), nullptr);
    EXPECT_NE(dovo4_loader_resolve((nid("Need_sceLibcInternal") + "#libSceLibcInternal").c_str(),
                                   true),
              nullptr);
    // Strict mode switches the built-in functions off as well: exit, bound a moment ago, now
    // resolves to nothing.
    runtime_start(0);
    EXPECT_EQ(dovo4_loader_resolve((nid("exit") + "#t#n").c_str(), false), nullptr);
}

TEST_F(ResolveChain, GpuLookupMatchesTheTextBeforeTheFirstHash) {
    // None of these keys has a route, so each goes straight to the GPU table. A key without a hash
    // is compared whole, and an empty suffix after the hash changes nothing. One letter more or
    // less must miss, which rules out a prefix match.
    const struct {
        std::string key;
        void* expected;
    } kCases[] = {
        {"NotANid", &kGpuAnswer},
        {"NotANid#", &kGpuAnswer},
        {"NotANid#x#y", &kGpuAnswer},
        {"NotANidX#x", nullptr},  // longer text is another NID
        {"NotANi#x", nullptr},
    };
    for (const auto& c : kCases) EXPECT_EQ(dovo4_loader_resolve(c.key.c_str(), false), c.expected) << c.key;
}

// Adapters are offered only once the kernel call behind them exists; until
// then their imports end at the trap.
TEST_F(ResolveChain, AdaptersWaitForTheKernelCallTheyNeed) {
    const std::string key = nid("scePthreadGetschedparam") + "#s#B";
    // SetUp provides no host for this call, so the adapter must not be offered yet.
    EXPECT_EQ(dovo4_loader_resolve(key.c_str(), false), nullptr);
    imports_provide_host(HostFunction::thread_getschedparam, &kGetSchedParam);
    // The import binds to the adapter, not to the host address just provided; providing the host
    // merely unlocks it.
    EXPECT_EQ(dovo4_loader_resolve(key.c_str(), false),
              reinterpret_cast<void*>(&getschedparam_adapter));
    // Functions of this component are always there.
    EXPECT_EQ(dovo4_loader_resolve((nid("pthread_yield") + "#j#B").c_str(), false),
              reinterpret_cast<void*>(&sched_yield_guest));
    EXPECT_EQ(dovo4_loader_resolve((nid("sceKernelDebugRaiseExceptionOnReleaseMode") + "#s#B")
                                       .c_str(),
                                   false),
              reinterpret_cast<void*>(&debug_raise_nop));
}

// Needs no fixture, since the stub is chosen from the mangled name alone. Order matters where a
// name fits several patterns: _ZN3C1E15terminateService holds both the constructor mark C1E and
// terminate, and gets stub_void, while the toolkit's plain terminate request in the chain cases
// ends at stub_zero. Likewise deallocate contains the text allocate but must give stub_free, not
// stub_null.
TEST(ClassifyCpp, FirstMatchingPatternWins) {
    const struct {
        const char* name;
        HostFunction stub;
    } kCases[] = {
        {"_ZN3sce7Toolkit2NP15AppSTLAllocatorIcE8allocateEmPKv", HostFunction::stub_null},
        {"_ZN3sce7Toolkit2NP15AppSTLAllocatorIcE10deallocateEPcm", HostFunction::stub_free},
        {"_ZN3sce7Toolkit2NP17MessageAttachmentD1Ev", HostFunction::stub_void},
        {"_ZN3sce7Toolkit2NP15AppSTLAllocatorI16SceNpTusVariableE9constructEPS3_RKS3_",
         HostFunction::stub_void},
        {"_ZN3sce7Toolkit2NP9Interface4initERNS1_10ParametersEb", HostFunction::stub_minus_one},
        {"_ZN3sce7Toolkit2NP7NetInfo9Interface10getNetInfoEPv", HostFunction::stub_minus_one},
        {"_ZN3C1E15terminateService", HostFunction::stub_void},  // both: the earlier test wins
        {"_ZN3sce7Toolkit2NP9Utilities10FutureImpl6isBusyEv", HostFunction::stub_zero},
    };
    for (const auto& c : kCases) EXPECT_EQ(classify_cpp(c.name), c.stub) << c.name;
}

} // namespace
} // namespace dovo4::runtime

// Resolution through the registry: its own keys, the library chain in its
// fixed order, symbol names and the report's order.
#include <gtest/gtest.h>

#include <string>

#include "runtime/registry/builtins.h"
#include "runtime/registry/export_table.h"
#include "runtime/registry/registry.h"
#include "common/nid.h"

namespace {

using namespace dovo4::runtime;

// Builds the text a lookup takes: the symbol's NID with the codes appended as they stand, so
// `codes` has to bring its own leading '#'.
std::string key(const char* symbol, const char* codes) { return ks::compute_nid(symbol) + codes; }

// `want` is compared by address; nullptr means the key must not resolve. `is_data` goes through as
// the second argument of runtime_resolve.
struct StockKey {
    const char* symbol;
    const char* codes;
    bool is_data;
    void* want;
};

TEST(RegistryResolve, AnswersNothingWithoutCapabilities) {
    runtime_start(0);
    // Both keys do resolve after runtime_start(1) in the next test, so the null here comes from
    // the start value and not from the keys.
    EXPECT_EQ(runtime_resolve(key("exit", "#q#q").c_str(), false), nullptr);
    EXPECT_EQ(runtime_resolve(key("__stack_chk_guard", "#p#J").c_str(), true), nullptr);
}

TEST(RegistryResolve, StockKeysAsWholeTexts) {
    runtime_start(1);
    // The rows vary one thing at a time. A symbol that resolves comes back with the wrong codes or
    // the wrong data flag, which shows that NID, codes and kind must all match.
    const StockKey rows[] = {
        {"__stack_chk_guard", "#p#J", true, &stack_canary},
        {"Need_sceLibcInternal", "#libSceLibcInternal", true, &need_libc_internal},
        {"exit", "#q#q", false, reinterpret_cast<void*>(&guest_libc_exit)},
        {"__cxa_guard_acquire", "#q#q", false, reinterpret_cast<void*>(&guard_acquire)},
        {"__cxa_guard_abort", "#q#q", false, reinterpret_cast<void*>(&guard_abort)},
        {"__cxa_finalize", "#q#q", false, reinterpret_cast<void*>(&guest_finalize)},
        {"memcpy", "#q#q", false, reinterpret_cast<void*>(&guest_memcpy)},
        {"__tls_get_addr", "#p#J", false, reinterpret_cast<void*>(&guest_tls_get_addr)},
        {"__stack_chk_fail", "#p#J", false, reinterpret_cast<void*>(&stack_fail)},
        // Same NID, other codes: not a stock key.
        {"exit", "#p#J", false, nullptr},
        {"__stack_chk_guard", "#q#q", true, nullptr},
        // Function keys are not data and the other way round.
        {"exit", "#q#q", true, nullptr},
        {"__stack_chk_guard", "#p#J", false, nullptr},
    };
    for (const StockKey& row : rows)
        EXPECT_EQ(runtime_resolve(key(row.symbol, row.codes).c_str(), row.is_data), row.want)
            << row.symbol << row.codes << (row.is_data ? " (data)" : "");
}

TEST(RegistryResolve, StackCanaryHasAZeroLowByte) {
    runtime_start(1);
    // Only the low byte has to be zero. On a little-endian machine it is the first byte in memory,
    // so a string copy stops there. The second check is needed because an all-zero canary would
    // pass the first.
    EXPECT_EQ(stack_canary & 0xFF, 0u);
    EXPECT_NE(stack_canary, 0u);
}

// Only the addresses of these three matter; they tell which resolver gave the answer.
int g_first, g_second, g_gpu;
void* answer_first(const char* k) { return std::string(k) == "shared" ? &g_first : nullptr; }
// Answers "shared" like answer_first does, so the result for that key depends on who is asked
// first. "second" is known here and to the catch-all answer_gpu.
void* answer_second(const char* k) {
    const std::string s(k);
    return s == "shared" || s == "second" ? &g_second : nullptr;
}
// Takes every key that is not empty, so it would hide the other resolvers if it were asked before
// them.
void* answer_gpu(const char* k) { return std::string(k).empty() ? nullptr : &g_gpu; }
void report_thread() { std::puts("thread report"); }
void report_mutex() { std::puts("mutex report"); }
void report_file() { std::puts("file report"); }

TEST(RegistryResolve, LibrariesAreAskedInTheirFixedOrderAndTheGpuLast) {
    runtime_start(1);
    // Installed in the order file, mutex, thread, gpu, while "shared" must come from mutex: the
    // order of installation does not count. The thread library has a report but no resolver, and
    // the gpu a resolver but no report, so either callback may be null.
    runtime_install_library(RuntimeLibrary::file, answer_second, report_file);
    runtime_install_library(RuntimeLibrary::mutex, answer_first, report_mutex);
    runtime_install_library(RuntimeLibrary::thread, nullptr, report_thread);
    runtime_install_library(RuntimeLibrary::gpu, answer_gpu, nullptr);
    EXPECT_EQ(runtime_resolve("shared", false), &g_first);
    EXPECT_EQ(runtime_resolve("second", false), &g_second);
    EXPECT_EQ(runtime_resolve("anything", false), &g_gpu);
    EXPECT_EQ(runtime_resolve("anything", true), nullptr); // the chain is not asked for data

    testing::internal::CaptureStdout();
    runtime_report();
    const std::string out = testing::internal::GetCapturedStdout();
    // find gives npos, the largest size_t, for a text that is missing. A missing earlier part
    // therefore breaks the chain of comparisons below, but a missing last part would satisfy f <
    // e, which is why `e` is checked on its own first.
    const size_t a = out.find("Runtime: _init_env="), b = out.find("Runtime: static guards"),
                 t = out.find("thread report"), m = out.find("mutex report"),
                 f = out.find("file report"), e = out.find("Runtime: memory operations=");
    ASSERT_NE(e, std::string::npos) << out;
    EXPECT_TRUE(a < b && b < t && t < m && m < f && f < e) << out;

    // Takes the callbacks out again so that tests run later in the same process do not resolve
    // through them.
    for (auto lib : {RuntimeLibrary::file, RuntimeLibrary::mutex, RuntimeLibrary::thread,
                     RuntimeLibrary::gpu})
        runtime_install_library(lib, nullptr, nullptr);
}

TEST(RegistryNames, SymbolsByNid) {
    struct Row {
        std::string key;
        const char* symbol;
    };
    // The codes differ from row to row and one key is a bare NID, yet each known symbol is found:
    // the name depends on the NID alone. A null `symbol` marks a NID that has no name.
    const Row rows[] = {
        {key("pthread_mutex_lock", "#I#J"), "pthread_mutex_lock"},
        {key("_init_env", "#q#q"), "_init_env"},
        {ks::compute_nid("sceSaveDataMount2"), "sceSaveDataMount2"},
        {key("sceKernelGetProcParam", "#libkernel"), "sceKernelGetProcParam"},
        {key("no_such_symbol_anywhere", "#q#q"), nullptr},
    };
    for (const Row& row : rows) {
        const char* got = runtime_symbol(row.key.c_str());
        if (row.symbol)
            EXPECT_STREQ(got, row.symbol) << row.key;
        else
            EXPECT_EQ(got, nullptr) << row.key;
    }
    // Unlike runtime_symbol, this call gives a printable text for a null or unknown key, so the
    // result can go straight into a message.
    EXPECT_STREQ(runtime_import_name(nullptr),
                 "name not resolved; see analysis.json import_name_hints");
    EXPECT_STREQ(runtime_import_name(key("no_such_symbol_anywhere", "#q#q").c_str()),
                 "name not resolved; see analysis.json import_name_hints");
    EXPECT_STREQ(runtime_import_name(key("strlen", "#q#q").c_str()), "strlen");
}

// The different return values keep the three bodies distinct, so a linker that folds identical
// functions cannot give them one address.
int export_a() { return 1; }
int export_b() { return 2; }
int export_c() { return 3; }

TEST(ExportTables, FirstMatchingRowWinsWholeKeysBeforeNidRows) {
    // "strlen" has two any-codes rows to show that the earlier one wins. "memcpy" has only a
    // whole-key row, so nothing catches its other codes.
    const ExportRow rows[] = {
        {"strlen", "#q#q", reinterpret_cast<void*>(&export_a)},
        {"strlen", KS_ANY_CODES, reinterpret_cast<void*>(&export_b)},
        {"strlen", KS_ANY_CODES, reinterpret_cast<void*>(&export_c)},
        {"memset", "#q#q", nullptr},  // no address: skipped
        {"memset", KS_ANY_CODES, reinterpret_cast<void*>(&export_c)},
        {"memcpy", "#p#J", reinterpret_cast<void*>(&export_a)},
    };
    const ExportTable table(rows);
    // Six rows go in, and the "memset" row without an address is not counted.
    EXPECT_EQ(table.size(), 5u);
    struct Case {
        std::string key;
        int (*expected)();
    };
    // For "memset#q#q" the whole-key row would match but has no address, so the search goes on to
    // the any-codes row and gives export_c.
    const Case cases[] = {
        {key("strlen", "#q#q"), export_a},          // whole key
        {key("strlen", "#x#y"), export_b},          // other codes: the first NID row
        {ks::compute_nid("strlen"), export_b},      // the NID alone
        {key("memset", "#q#q"), export_c},
        {key("memcpy", "#p#J"), export_a},
        {key("memcpy", "#q#q"), nullptr},           // whole-key row, other codes
        {key("memcpy", "#p#J#"), nullptr},          // longer than the codes
        {ks::compute_nid("memcpy"), nullptr},
        {key("memmove", "#q#q"), nullptr},
        {ks::compute_nid("strlen").substr(0, 10), nullptr},  // shorter than a NID
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.find(c.key.c_str()), reinterpret_cast<void*>(c.expected)) << c.key;
    EXPECT_EQ(table.find(nullptr), nullptr);
}

} // namespace

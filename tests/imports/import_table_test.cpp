// The game's import table as data: rows per module, kinds, forward keys and
// the agreement between the import table and the route tables.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "runtime/imports/import_table.h"
#include "runtime/imports/routes.h"
#include "common/nid.h"

namespace dovo4::runtime {
namespace {

// The module counts and the kind counts each add up to 661, so adding or removing an import means
// changing the total, one module and one kind together.
TEST(ImportTable, RowsPerModuleAndKind) {
    std::map<std::string, int> per_module;
    std::map<ImportKind, int> per_kind;
    for (size_t i = 0; i < import_count(); ++i) {
        ++per_module[import_row(i).module];
        ++per_kind[import_row(i).kind];
    }
    EXPECT_EQ(import_count(), 661u);
    const std::map<std::string, int> kModules = {
        {"libkernel.prx", 197}, {"libc.prx", 146}, {"libSceGnmDriver.prx", 85},
        {"libSceNpToolkit.prx", 84}, {"libSceFios2.prx", 24}, {"libSceNet.prx", 20},
        {"libSceVideoOut.prx", 13}, {"libSceAjm.prx", 11}, {"libScePlayGo.prx", 8},
        {"libSceNpManager.prx", 8}, {"libSceNpWebApi.prx", 7}, {"libSceAudioOut.prx", 7},
        {"libScePad.prx", 6}, {"libSceNpTus.prx", 6}, {"libSceSaveDataDialog.prx", 5},
        {"libSceSaveData.prx", 5}, {"libSceErrorDialog.prx", 5}, {"libSceUserService.prx", 4},
        {"libSceSystemService.prx", 4}, {"libSceGameLiveStreaming.prx", 3},
        {"libSceAppContent.prx", 3}, {"libSceSysmodule.prx", 2}, {"libSceVideoRecording.prx", 1},
        {"libSceSsl.prx", 1}, {"libSceRtc.prx", 1}, {"libSceNpCommon.prx", 1},
        {"libSceNetCtl.prx", 1}, {"libSceHttp.prx", 1}, {"libSceDiscMap.prx", 1},
        {"libSceCommonDialog.prx", 1}};
    // Comparing whole maps also catches a module that is missing from the list or new to the
    // table.
    EXPECT_EQ(per_module, kModules);
    EXPECT_EQ(per_kind[ImportKind::Copy], 67);
    EXPECT_EQ(per_kind[ImportKind::Stub], 119);
    EXPECT_EQ(per_kind[ImportKind::Adapt], 5);
    // Indexing the map creates a zero entry for a kind that no row has, so this passes exactly
    // when the kind is unused.
    EXPECT_EQ(per_kind[ImportKind::AdaptAlt], 0);
    EXPECT_EQ(per_kind[ImportKind::Library], 464);
    EXPECT_EQ(per_kind[ImportKind::Unrouted], 6);
}

TEST(ImportTable, GameKeysAreTheNidFollowedByTheGameCodes) {
    for (size_t i = 0; i < import_count(); ++i) {
        const ImportRow& row = import_row(i);
        const std::string nid = ks::compute_nid(row.function);
        ASSERT_EQ(import_game_key(i), nid + row.game_codes) << row.function;
        // A row without stock codes must give an empty key, not the bare NID. With codes "#p#J"
        // the key is the NID followed by "#p#J".
        const std::string expected = *row.stock_codes ? nid + row.stock_codes : std::string();
        EXPECT_EQ(import_stock_key(i), expected) << row.function;
    }
}

// Forward keys: every kind-4 import but the GPU library's own, plus seven
// thread and debug imports of kind 0.
TEST(ImportTable, ForwardRowsAreTheLibraryImportsOutsideTheGpuLibrary) {
    size_t forward = 0;
    // The comparison adds 1 for each row whose stock codes are not empty, whatever its kind.
    for (size_t i = 0; i < import_count(); ++i) forward += *import_row(i).stock_codes != '\0';
    EXPECT_EQ(forward, 421u);
    // Being of kind Library is not enough to have a forward key: these rows have the kind but
    // empty stock codes.
    for (const char* gpu_only : {"sceGnmDrawIndex", "sceGnmSubmitCommandBuffersForWorkload",
                                 "sceVideoOutGetResolutionStatus", "sceGnmInsertDingDongMarker"}) {
        const ImportRow* row = find_import_by_function(gpu_only);
        ASSERT_NE(row, nullptr) << gpu_only;
        EXPECT_EQ(row->kind, ImportKind::Library) << gpu_only;
        EXPECT_STREQ(row->stock_codes, "") << gpu_only;
    }
    // The reverse case: rows of kind Copy that carry stock codes all the same, so the kind alone
    // does not tell whether a row forwards.
    for (const char* copy_forwarded : {"pthread_create", "scePthreadCreate",
                                       "sceKernelDebugRaiseExceptionOnReleaseMode"}) {
        const ImportRow* row = find_import_by_function(copy_forwarded);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->kind, ImportKind::Copy);
        EXPECT_STRNE(row->stock_codes, "") << copy_forwarded;
    }
}

// The stock codes each emulated library knows an import by, including the
// per-function exceptions of the kernel and libc.
TEST(ImportTable, StockCodesFollowTheModuleAndItsExceptions) {
    const struct {
        const char* function;
        const char* stock;
    } kCases[] = {
        {"__stack_chk_fail", "#p#J"},       {"__tls_get_addr", "#p#J"},
        {"sceKernelGetProcParam", "#p#J"},  {"scePthreadCreate", "#p#J"},
        {"pthread_mutex_lock", "#I#J"},     {"pthread_mutex_unlock", "#I#J"},
        {"getpagesize", "#I#J"},            {"gettimeofday", "#I#J"},
        {"clock_gettime", "#p#J"},          {"pthread_create", "#I#J"},
        {"pthread_create_name_np", "#I#J"}, {"__cxa_guard_acquire", "#q#q"},
        {"exit", "#q#q"},                   {"Need_sceLibcInternal", "#libSceLibcInternal"},
        {"sceGnmSubmitDone", "#B#C"},       {"scePadOpen", "#A#B"},
        {"sceDiscMapIsRequestOnHDD", "#libSceDiscMap"}, {"sceSaveDataUmount", "#O#P"},
    };
    for (const auto& c : kCases) {
        // A function can have several rows, and each of them must carry the same stock codes. The
        // row number and game codes in the message tell them apart.
        for (size_t i = 0; i < import_count(); ++i) {
            if (std::string(import_row(i).function) != c.function) continue;
            EXPECT_STREQ(import_row(i).stock_codes, c.stock)
                << c.function << " (row " << i << ", " << import_row(i).game_codes << ")";
        }
        // The made-up codes "#x#y" show that the lookup goes by the NID and replaces whatever
        // codes it was given. For "exit" the key NID + "#x#y" must come back as NID + "#q#q".
        const std::string key = ks::compute_nid(c.function) + "#x#y";
        ASSERT_NE(dovo4_forward_key(key.c_str()), nullptr) << c.function;
        EXPECT_EQ(std::string(dovo4_forward_key(key.c_str())),
                  ks::compute_nid(c.function) + c.stock);
    }
}

// A function name in two route tables, or a route whose import row has
// another kind, would make the answer depend on which table is asked first.
TEST(ImportTable, RouteTablesAgreeWithTheImportKinds) {
    // Maps each function name to the names of the tables that route it. A repeat within one table
    // shows as a failed insert, and a name in two tables as a set of size 2, such as {"copy",
    // "stub"}.
    std::map<std::string, std::set<std::string>> tables_of;
    const struct {
        const char* table;
        std::span<const Route> routes;
        ImportKind kind;
    } kTables[] = {{"copy", copy_routes(), ImportKind::Copy},
                   {"stub", stub_routes(), ImportKind::Stub},
                   {"adapt", adapt_routes(), ImportKind::Adapt}};
    for (const auto& t : kTables) {
        for (const Route& route : t.routes) {
            EXPECT_TRUE(tables_of[route.function].insert(t.table).second)
                << route.function << " twice in the " << t.table << " table";
            // All rows are scanned, not just the first match, because every row of a routed
            // function must have the kind of its table.
            for (size_t i = 0; i < import_count(); ++i) {
                if (std::string(import_row(i).function) != route.function) continue;
                EXPECT_EQ(import_row(i).kind, t.kind)
                    << route.function << " is routed by the " << t.table << " table";
            }
        }
    }
    // Collecting the names first lets one failure message list all the conflicts.
    std::string duplicates;
    for (const auto& [function, tables] : tables_of)
        if (tables.size() > 1) duplicates += function + " ";
    EXPECT_EQ(duplicates, "") << "names in more than one route table";
    // These count routes, not import rows, so they need not equal the 67 Copy and 119 Stub rows of
    // the first test. A new route changes the count here even if no row changes.
    EXPECT_EQ(copy_routes().size(), 44u);
    EXPECT_EQ(stub_routes().size(), 35u);
    EXPECT_EQ(adapt_routes().size(), 5u);
}

// The NID is the first eleven characters of a key, and whatever follows must not affect the
// result. Shorter keys have to miss rather than match by prefix.
TEST(ImportTable, LookupsCompareTheFirstElevenCharacters) {
    const std::string nid = ks::compute_nid("sceKernelUsleep");
    const struct {
        std::string key;
        bool found;
    } kCases[] = {
        {nid + "#s#B", true},        // the game's own key
        {nid + "#p#J", true},        // other codes
        {nid, true},                 // the NID alone
        {nid.substr(0, 10), false},  // one character short
        {nid.substr(0, 10) + "#", false},
        {"", false},
    };
    for (const auto& c : kCases) {
        const ImportRow* row = find_import(c.key.c_str());
        EXPECT_EQ(row != nullptr, c.found) << c.key;
        // For a key that is not found, the fallback compares the name with itself, so this checks
        // only the rows that were found.
        EXPECT_STREQ(row ? row->function : "sceKernelUsleep", "sceKernelUsleep");
    }
    // A null key has to be answered with null, not dereferenced.
    EXPECT_EQ(find_import(nullptr), nullptr);
}

// Imports listed twice (once per library of the module) answer with the
// first row.
TEST(ImportTable, RepeatedImportsResolveToTheFirstRow) {
    const std::string key = ks::compute_nid("pthread_mutex_lock") + "#j#B";
    // The index is signed, as a miss is negative. The assertion stops the test before the loop in
    // that case.
    const long first = find_import_index(key.c_str());
    ASSERT_GE(first, 0);
    // No earlier row may have the name, which makes the index found the lowest possible one. The
    // loop is empty if the match is row 0.
    for (long i = 0; i < first; ++i)
        EXPECT_STRNE(import_row(static_cast<size_t>(i)).function, "pthread_mutex_lock");
}

} // namespace
} // namespace dovo4::runtime

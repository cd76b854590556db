// A synthetic title that refers to every import of the served game, run with
// KS_TRACE_RESOLVE: every import an emulated library of this build serves
// must be answered. The runtime binds it twice: with --cpu-only, where the
// GPU library's modules are left to the trap, and with the GPU library on a
// private X server, where they must be answered too. The imports still
// waiting for their library are listed here; the list shrinks as libraries
// land, and an import that is answered while listed fails the test as well.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "xvfb/xvfb.h"
#include "runtime/imports/import_table.h"
#include "runtime/imports/routes.h"

namespace ks::test {
namespace {

constexpr uint64_t kEntry = 0x1000, kSlots = 0x2000;

// The modules the preparation links into the image (libc.prx,
// libSceFios2.prx) answer their own imports unless a route names a host
// function for one.
bool answered_by_linked_module(const dovo4::runtime::ImportRow& row) {
    using namespace dovo4::runtime;
    const bool linked = std::strcmp(row.module, "libc.prx") == 0 ||
                        std::strcmp(row.module, "libSceFios2.prx") == 0;
    const bool routed = copy_route(row.function) != HostFunction::none ||
                        stub_route(row.function) != HostFunction::none ||
                        adapt_route(row.function) != HostFunction::none;
    return linked && !routed;
}

// Data objects among the imports; everything else is a function.
bool is_data_import(const char* function) {
    static const std::set<std::string> kData = {"__stack_chk_guard", "__progname",
                                                "Need_sceLibcInternal"};
    return kData.count(function) != 0;
}

// The GPU library's modules: answered only when the runtime starts it.
const std::set<std::string> kGpuModules = {"libSceGnmDriver.prx", "libSceVideoOut.prx"};

// Single functions of served modules that no library answers yet.
const std::set<std::string> kWaitingFunctions = {
    // Module information, signal returns and POSIX mappings: no library
    // answers them yet; the game stops at the trap should it call one.
    "libkernel.prx __elf_phdr_match_addr", "libkernel.prx __progname",
    "libkernel.prx _is_signal_return", "libkernel.prx mmap", "libkernel.prx msync",
    "libkernel.prx sigreturn", "libkernel.prx sceKernelGetModuleInfoForUnwind",
    "libkernel.prx sceKernelGetModuleInfoFromAddr",
    "libkernel.prx sceKernelInternalMemoryGetModuleSegmentInfo",
};

BootSpec title_with_every_import(size_t* exit_index) {
    BootSpec s;
    s.version = 2;
    s.capabilities = 1;
    s.entry = kEntry;
    const size_t count = dovo4::runtime::import_count();
    const uint64_t image_size = kSlots + ((count * 8 + 0xFFF) & ~uint64_t{0xFFF});
    s.image.assign(image_size, 0);
    s.segments = {{0x0000, kSlots, 5}, {kSlots, image_size - kSlots, 6}};
    *exit_index = count;
    for (size_t i = 0; i < count; ++i) {
        const dovo4::runtime::ImportRow& row = dovo4::runtime::import_row(i);
        s.names.push_back(dovo4::runtime::import_game_key(i));
        if (*exit_index == count && std::strcmp(row.function, "exit") == 0) *exit_index = i;
        s.relocs.push_back({kSlots + 8 * i, is_data_import(row.function) ? 2u : 1u,
                            static_cast<int64_t>(i), 0});
    }
    GuestCode c(kEntry);
    c.sub(c.rsp, 8);
    c.xor_(c.edi, c.edi);
    c.load_import(c.rax, *exit_index);
    c.call(c.rax);
    c.ud2();
    c.place(s);
    return s;
}

// Binds the title with `args` and checks that exactly the imports of
// `waiting_modules` and kWaitingFunctions go to the trap.
void ExpectEveryServedImportAnswered(const std::vector<std::string>& args,
                                     const std::set<std::string>& waiting_modules) {
    size_t exit_index = 0;
    const BootSpec title = title_with_every_import(&exit_index);
    ASSERT_LT(exit_index, dovo4::runtime::import_count());
    const TempFolder folder;
    ASSERT_TRUE(write_boot_image(title, folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json", "[]");
    setenv("KS_TRACE_RESOLVE", "1", 1);
    const ProbeRun run = run_probe(folder.path(), args);
    unsetenv("KS_TRACE_RESOLVE");
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    // "KS resolve <key> -> TRAP" names each import bound to the trap.
    std::set<std::string> trapped;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
        constexpr const char* kPrefix = "KS resolve ";
        constexpr const char* kTrap = " -> TRAP";
        if (line.rfind(kPrefix, 0) != 0 || line.size() < std::strlen(kTrap) ||
            line.compare(line.size() - std::strlen(kTrap), std::string::npos, kTrap) != 0)
            continue;
        const std::string key = line.substr(std::strlen(kPrefix),
                                            line.size() - std::strlen(kPrefix) - std::strlen(kTrap));
        const dovo4::runtime::ImportRow* row = dovo4::runtime::find_import(key.c_str());
        ASSERT_NE(row, nullptr) << key;
        if (answered_by_linked_module(*row)) continue;
        trapped.insert(std::string(row->module) + " " + row->function);
    }
    // Every import of the table that must be answered or is listed.
    std::set<std::string> all, waiting;
    for (size_t i = 0; i < dovo4::runtime::import_count(); ++i) {
        const dovo4::runtime::ImportRow& row = dovo4::runtime::import_row(i);
        if (answered_by_linked_module(row)) continue;
        const std::string import = std::string(row.module) + " " + row.function;
        all.insert(import);
        if (waiting_modules.count(row.module) || kWaitingFunctions.count(import))
            waiting.insert(import);
    }
    for (const std::string& import : kWaitingFunctions)
        EXPECT_TRUE(all.count(import)) << "not an import of the game: " << import;
    for (const std::string& import : trapped)
        EXPECT_TRUE(waiting.count(import)) << "bound to the trap: " << import;
    for (const std::string& import : waiting)
        EXPECT_TRUE(trapped.count(import)) << "answered, drop it from the list: " << import;
}

TEST(ImportBinding, EveryImportOfABuiltLibraryIsAnsweredWithoutTheGpu) {
    ExpectEveryServedImportAnswered({"gamecore.so", "--cpu-only"}, kGpuModules);
}

TEST(ImportBinding, EveryImportOfABuiltLibraryIsAnsweredWithTheGpuLibrary) {
    if (!StartPrivateXvfb()) GTEST_SKIP() << "Xvfb cannot be started";
    ExpectEveryServedImportAnswered({"gamecore.so"}, {});
}

}  // namespace
}  // namespace ks::test

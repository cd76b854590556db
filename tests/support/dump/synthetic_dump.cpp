/*
 * Builds small synthetic titles and writes them out as dump folders. Each executable function
 * fills a HostObjectOptions with the libraries, modules and imports of one guest program, and
 * convert_host_object turns that program's bytes into an ElfBuilder. The matching dump function
 * calls build() and keeps the bytes in a DumpFiles, which write_dump lays out on disk. Titles
 * other than the demo start from demo_dump and replace only eboot, so an edit to the demo's
 * modules, parameters or trophies reaches them too.
 */
#include "synthetic_dump.h"

#include "guest_programs.h"
#include "host_object.h"

#include <fstream>
#include <utility>
#include <vector>
#include <stdexcept>

namespace ks::testing {
namespace {

std::vector<uint8_t> program_bytes(GuestProgram program) {
    const auto bytes = guest_program(program);
    return {bytes.begin(), bytes.end()};
}

// Replaces the whole file. The parent of dir / "eboot.bin" is dir itself, so the dump's root
// folder is created here too. An empty vector leaves a file of zero bytes.
void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One test covers both steps: a stream that failed to open stays failed through the write, and
    // this throws with the path.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// eboot.bin is written even when its vector is empty, the other files only when their optional
// holds a value. A file left out is not deleted, so a folder used before keeps its old copy. Use a
// fresh folder when a module has to be absent.
void write_dump(const std::filesystem::path& dir, const DumpFiles& files) {
    write_bytes(dir / "eboot.bin", files.eboot);
    if (files.libc) write_bytes(dir / "sce_module" / "libc.prx", *files.libc);
    if (files.fios2) write_bytes(dir / "sce_module" / "libSceFios2.prx", *files.fios2);
    if (files.param_sfo) write_bytes(dir / "sce_sys" / "param.sfo", *files.param_sfo);
    if (files.trophy) write_bytes(dir / "sce_sys" / "trophy" / "trophy00.trp", *files.trophy);
}

namespace {

// Library and module ids of the executable's tables. They encode to the
// codes the runtime's own functions are keyed by: libc "#q#q", libkernel
// "#p#J". The GPU library answers by name alone, whatever the codes.
const TableRef kLibkernelLibrary{"libkernel", 41};
// Counting A to Z and then a to z from zero gives the letters of the codes above: 41 is p, 9 is J
// and 42 is q, with the library first and the module second.
const TableRef kLibkernelModule{"libkernel", 9};
const TableRef kLibcLibrary{"libc", 42};
const TableRef kLibcModule{"libc", 42};
const TableRef kFios2Library{"libSceFios2", 39};
const TableRef kFios2Module{"libSceFios2", 34};
const TableRef kGnmLibrary{"libSceGnmDriver", 43};
const TableRef kGnmModule{"libSceGnmDriver", 37};
const TableRef kVideoOutLibrary{"libSceVideoOut", 40};
const TableRef kVideoOutModule{"libSceVideoOut", 35};
const TableRef kRtcLibrary{"libSceRtc", 32};
const TableRef kRtcModule{"libSceRtc", 29};
// The hostile-pointer title's service libraries, answered by name.
const TableRef kAudioOutLibrary{"libSceAudioOut", 36}, kAudioOutModule{"libSceAudioOut", 30};
const TableRef kAjmLibrary{"libSceAjm", 37}, kAjmModule{"libSceAjm", 31};
const TableRef kUserServiceLibrary{"libSceUserService", 33}, kUserServiceModule{"libSceUserService", 32};
const TableRef kSystemServiceLibrary{"libSceSystemService", 34}, kSystemServiceModule{"libSceSystemService", 33};
const TableRef kPlayGoLibrary{"libScePlayGo", 38}, kPlayGoModule{"libScePlayGo", 35};
// Ids have to differ only within one executable's lists. Library id 40 is also kVideoOutLibrary's
// and module id 37 is also kGnmModule's, but pointers_executable lists neither of those. Look for
// such a clash before adding a library to a title.
const TableRef kNpManagerLibrary{"libSceNpManager", 40}, kNpManagerModule{"libSceNpManager", 37};
const TableRef kNpCommonLibrary{"libSceNpCommon", 44}, kNpCommonModule{"libSceNpCommon", 38};
const TableRef kSaveDialogLibrary{"libSceSaveDataDialog", 45}, kSaveDialogModule{"libSceSaveDataDialog", 39};
const TableRef kPadLibrary{"libScePad", 46}, kPadModule{"libScePad", 40};
// The pointer title already lists libSceNpCommon as library 44, the id kToolkitLibrary has, so its
// toolkit goes by 47.
const TableRef kPointerToolkitLibrary{"libSceNpToolkit", 47}, kPointerToolkitModule{"libSceNpToolkit", 41};
// The input title's NP toolkit.
const TableRef kToolkitLibrary{"libSceNpToolkit", 44};
const TableRef kToolkitModule{"libSceNpToolkit", 44};

} // namespace

// Imports fall into three groups: names mapped to libc, names mapped to libSceFios2, and the rest,
// which default_import gives to libkernel. This is the one executable here that also sets
// data_imports and tls_symbol.
ElfBuilder demo_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"demo", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary, kFios2Library};
    o.needed_modules = {kLibkernelModule, kLibcModule, kFios2Module};
    const ImportSource libc{"libc", "libc"}, fios2{"libSceFios2", "libSceFios2"};
    // A libc function that the guest program newly calls has to be added here, or it is taken for
    // a libkernel import.
    for (const char* name : {"_init_env", "atexit", "__cxa_guard_acquire", "__cxa_guard_release", "strlen", "exit", "libc_tls_word", "libc_thread_pointer",
                             "libc_init_calls"})
        o.imports[name] = libc;
    for (const char* name : {"sceFiosInitialize", "sceFiosIsInitialized"}) o.imports[name] = fios2;
    o.default_import = {"libkernel", "libkernel"};
    // __stack_chk_guard is a variable that compiled code reads, not a function it calls, so it is
    // also named as data.
    o.data_imports = {"__stack_chk_guard"};
    o.procparam_symbol = "sce_process_param";
    o.tls_symbol = "exe_tls_template";
    return convert_host_object(program_bytes(GuestProgram::demo_main), o);
}

// The event-queue calls need no list of their own, since unlisted names go to libkernel. Only the
// two names in the loop come from libc.
ElfBuilder equeue_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"equeue", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary};
    o.needed_modules = {kLibkernelModule, kLibcModule};
    for (const char* name : {"_init_env", "exit"}) o.imports[name] = {"libc", "libc"};
    o.default_import = {"libkernel", "libkernel"};
    o.procparam_symbol = "sce_process_param";
    return convert_host_object(program_bytes(GuestProgram::equeue_main), o);
}

// Adds the Gnm driver and video out to libkernel and libc. A library has to appear in three places
// that agree on its name: import_libraries, needed_modules and the imports of its functions.
ElfBuilder frame_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"frame", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary, kGnmLibrary, kVideoOutLibrary};
    o.needed_modules = {kLibkernelModule, kLibcModule, kGnmModule, kVideoOutModule};
    for (const char* name : {"_init_env", "exit"}) o.imports[name] = {"libc", "libc"};
    // imports is keyed by the full symbol name, so suffixes such as 350 and ForWorkload are part
    // of the match.
    for (const char* name :
         {"sceGnmDrawInitDefaultHardwareState350", "sceGnmDrawIndexAuto", "sceGnmSubmitCommandBuffers",
          "sceGnmSubmitAndFlipCommandBuffers", "sceGnmSubmitAndFlipCommandBuffersForWorkload",
          "sceGnmSubmitDone", "sceGnmAddEqEvent", "sceGnmMapComputeQueue", "sceGnmDingDong",
          "sceGnmSetVsShader", "sceGnmSetPsShader350", "sceGnmSetCsShaderWithModifier",
          "sceGnmDispatchDirect"})
        o.imports[name] = {"libSceGnmDriver", "libSceGnmDriver"};
    for (const char* name : {"sceVideoOutOpen", "sceVideoOutSetBufferAttribute", "sceVideoOutRegisterBuffers",
                             "sceVideoOutAddFlipEvent", "sceVideoOutGetFlipStatus",
                             "sceVideoOutGetBufferLabelAddress", "sceVideoOutSubmitFlip"})
        o.imports[name] = {"libSceVideoOut", "libSceVideoOut"};
    o.default_import = {"libkernel", "libkernel"};
    o.procparam_symbol = "sce_process_param";
    return convert_host_object(program_bytes(GuestProgram::frame_main), o);
}

ElfBuilder pointers_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"pointers", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary, kRtcLibrary, kAudioOutLibrary, kAjmLibrary,
                          kUserServiceLibrary, kSystemServiceLibrary, kPlayGoLibrary, kNpManagerLibrary,
                          kNpCommonLibrary, kSaveDialogLibrary, kPadLibrary, kPointerToolkitLibrary};
    o.needed_modules = {kLibkernelModule, kLibcModule, kRtcModule, kAudioOutModule, kAjmModule,
                        kUserServiceModule, kSystemServiceModule, kPlayGoModule, kNpManagerModule,
                        kNpCommonModule, kSaveDialogModule, kPadModule, kPointerToolkitModule};
    // One row per library, with the functions taken from it. libkernel has no row because
    // default_import covers it. The other twelve names each match an entry in both lists above, so
    // a row for a new library needs its library and module added there as well.
    const std::pair<const char*, std::vector<const char*>> libraries[] = {
        {"libSceRtc", {"sceRtcGetCurrentClockLocalTime"}},
        {"libSceAudioOut",
         {"sceAudioOutInit", "sceAudioOutOpen", "sceAudioOutOutput", "sceAudioOutOutputs", "sceAudioOutSetVolume",
          "sceAudioOutGetPortState"}},
        {"libSceAjm",
         {"sceAjmInitialize", "sceAjmInstanceCreate", "sceAjmBatchStartBuffer", "sceAjmBatchJobControlBufferRa",
          "sceAjmBatchJobRunSplitBufferRa"}},
        {"libSceUserService", {"sceUserServiceGetInitialUser", "sceUserServiceGetUserName"}},
        {"libSceSystemService", {"sceSystemServiceParamGetInt", "sceSystemServiceGetStatus"}},
        {"libScePlayGo", {"scePlayGoOpen", "scePlayGoGetLocus"}},
        {"libSceNpManager", {"sceNpGetState", "sceNpPollAsync"}},
        {"libSceNpCommon", {"sceNpCmpNpId"}},
        {"libSceSaveDataDialog", {"sceSaveDataDialogGetResult"}},
        {"libScePad",
         {"scePadInit", "scePadOpen", "scePadReadState", "scePadGetControllerInformation", "scePadSetVibration",
          "scePadClose"}},
        {"libc", {"_init_env", "exit", "time"}},
        {"libSceNpToolkit",
         {"_ZN3sce7Toolkit2NP10ParametersC1EPFvRKNS1_5EventEERNS1_9NpTitleIdEPvmPNS1_19AllocImplementationE",
          "_ZN3sce7Toolkit2NP9Interface4initERNS1_10ParametersEb",
          "_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb"}},
    };
    // The row's name serves as both library and module: the first row gives
    // sceRtcGetCurrentClockLocalTime the source {"libSceRtc", "libSceRtc"}.
    for (const auto& [library, names] : libraries)
        for (const char* name : names) o.imports[name] = {library, library};
    o.default_import = {"libkernel", "libkernel"};
    o.procparam_symbol = "sce_process_param";
    return convert_host_object(program_bytes(GuestProgram::pointers_main), o);
}

// Brings Gnm, video out and audio out together, with a shorter choice of functions than the titles
// built around them: four Gnm names here against thirteen in frame_executable.
ElfBuilder faults_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"faults", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary, kGnmLibrary, kVideoOutLibrary, kAudioOutLibrary};
    o.needed_modules = {kLibkernelModule, kLibcModule, kGnmModule, kVideoOutModule, kAudioOutModule};
    // memcpy has to be named, because as an unlisted symbol it would be asked of libkernel.
    for (const char* name : {"_init_env", "exit", "memcpy"}) o.imports[name] = {"libc", "libc"};
    for (const char* name : {"sceAudioOutInit", "sceAudioOutOpen", "sceAudioOutOutput", "sceAudioOutClose"})
        o.imports[name] = {"libSceAudioOut", "libSceAudioOut"};
    for (const char* name :
         {"sceGnmSubmitCommandBuffers", "sceGnmSubmitDone", "sceGnmMapComputeQueue", "sceGnmDingDong"})
        o.imports[name] = {"libSceGnmDriver", "libSceGnmDriver"};
    for (const char* name : {"sceVideoOutOpen", "sceVideoOutSetBufferAttribute", "sceVideoOutRegisterBuffers",
                             "sceVideoOutAddFlipEvent", "sceVideoOutSubmitFlip"})
        o.imports[name] = {"libSceVideoOut", "libSceVideoOut"};
    o.default_import = {"libkernel", "libkernel"};
    o.procparam_symbol = "sce_process_param";
    return convert_host_object(program_bytes(GuestProgram::faults_main), o);
}

ElfBuilder lost_data_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"lost_data", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary, kToolkitLibrary};
    o.needed_modules = {kLibkernelModule, kLibcModule, kToolkitModule};
    for (const char* name : {"_init_env", "exit"}) o.imports[name] = {"libc", "libc"};
    // The key is a mangled C++ name for sce::Toolkit::NP::Trophy::Interface::trophyUnlock, taking
    // a const UnlockTrophyRequest pointer and a bool. The parameter types are part of the symbol,
    // so the whole string has to match, not only the function's name.
    o.imports["_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb"] = {
        "libSceNpToolkit", "libSceNpToolkit"};
    o.default_import = {"libkernel", "libkernel"};
    o.procparam_symbol = "sce_process_param";
    return convert_host_object(program_bytes(GuestProgram::lost_data_main), o);
}

// Library and module ids are numbered apart, so video out's library id 40 and the pad's module id
// 40 can both occur in this title. The toolkit is the one with id 44, not the pointer title's 47.
ElfBuilder input_executable() {
    HostObjectOptions o;
    o.elf_type = 0xFE10;
    o.own_module = {"input", 0};
    o.import_libraries = {kLibkernelLibrary, kLibcLibrary, kVideoOutLibrary, kToolkitLibrary,
                          kPadLibrary};
    o.needed_modules = {kLibkernelModule, kLibcModule, kVideoOutModule, kToolkitModule, kPadModule};
    for (const char* name : {"_init_env", "exit"}) o.imports[name] = {"libc", "libc"};
    for (const char* name : {"sceVideoOutOpen", "sceVideoOutSetBufferAttribute", "sceVideoOutRegisterBuffers",
                             "sceVideoOutAddFlipEvent", "sceVideoOutSubmitFlip"})
        o.imports[name] = {"libSceVideoOut", "libSceVideoOut"};
    o.imports["_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb"] = {
        "libSceNpToolkit", "libSceNpToolkit"};
    for (const char* name : {"scePadInit", "scePadOpen", "scePadReadState"})
        o.imports[name] = {"libScePad", "libScePad"};
    o.default_import = {"libkernel", "libkernel"};
    o.procparam_symbol = "sce_process_param";
    return convert_host_object(program_bytes(GuestProgram::input_main), o);
}

// Being a module, it leaves elf_type at its default and sets no procparam_symbol, but names an
// export_library. That name has to stay "libc", since the executables and demo_fios2 import from a
// library of that name.
ElfBuilder demo_libc() {
    HostObjectOptions o;
    o.own_module = {"libc", 0};
    o.export_library = {"libc", 0};
    o.import_libraries = {kLibkernelLibrary};
    o.needed_modules = {kLibkernelModule};
    // With imports left empty, libkernel is the source of whatever this module needs from outside.
    o.default_import = {"libkernel", "libkernel"};
    return convert_host_object(program_bytes(GuestProgram::demo_libc), o);
}

// Unlike the other builders, this one sends unlisted names to libSceLibcInternal. Only
// libc_init_calls is asked of libc.
ElfBuilder demo_fios2() {
    HostObjectOptions o;
    o.own_module = {"libSceFios2", 0};
    o.export_library = {"libSceFios2", 0};
    // These tables have their own numbering: libc is 2 here and 42 in the executables. An id has
    // meaning only within the file whose tables hold it.
    o.import_libraries = {{"libSceLibcInternal", 1}, {"libc", 2}};
    o.needed_modules = {{"libSceLibcInternal", 1}, {"libc", 2}};
    o.imports = {{"libc_init_calls", {"libc", "libc"}}};
    o.default_import = {"libSceLibcInternal", "libSceLibcInternal"};
    return convert_host_object(program_bytes(GuestProgram::demo_fios2), o);
}

// The type given to each value decides how build_param_sfo stores it, as text or as an integer.
// The keys are in alphabetical order, and the builder does not sort, so put a new key in its
// place. 0xDEADBEEF does not fit a signed 32-bit integer, so a reader that goes through one shows
// a changed value.
std::vector<SfoEntry> demo_sfo_entries() {
    return {{"APP_VER", std::string("01.09")},
            {"ATTRIBUTE", uint32_t{0}},
            {"CATEGORY", std::string("gd")},
            {"TITLE", std::string("Zarvik & Brimbo")},
            {"TITLE_ID", std::string("CUSA55501")},
            {"USER_DEFINED_PARAM_1", uint32_t{1}},
            {"USER_DEFINED_PARAM_2", uint32_t{0x20}},
            {"USER_DEFINED_PARAM_3", uint32_t{3}},
            {"USER_DEFINED_PARAM_4", uint32_t{0xDEADBEEF}}};
}

std::vector<TrophyEntry> demo_trophy_entries() {
    // Leaves both overrides unset, so build_trophy_file stores the real position and length.
    auto entry = [](std::string name, std::vector<uint8_t> data, uint32_t flag) {
        TrophyEntry e;
        e.name = std::move(name);
        e.data = std::move(data);
        e.flag = flag;
        return e;
    };
    std::vector<TrophyEntry> entries;
    entries.push_back(entry("TROPCONF.ESFM", std::vector<uint8_t>(48, 0xA5), 1));
    // The images are 8, 9 and 10 pixels wide with seeds 0, 1 and 2, so no two are alike and a
    // mixed-up name or offset shows in the data.
    for (int i = 0; i < 3; ++i)
        entries.push_back(entry("TROP00" + std::to_string(i) + ".PNG", make_png(8 + i, 8, static_cast<uint8_t>(i)), 0));
    entries.push_back(entry("ICON0.PNG", make_png(4, 4, 9), 1));  // flagged: stays in the file
    return entries;
}

// Sets all four optional files and builds everything anew on each call, so a caller can change or
// reset a field without affecting another dump.
DumpFiles demo_dump(bool as_self) {
    DumpFiles files;
    files.eboot = demo_executable().build();
    // Only eboot is wrapped; libc and libSceFios2 stay as build() returns them.
    if (as_self) files.eboot = wrap_as_self(files.eboot);
    files.libc = demo_libc().build();
    files.fios2 = demo_fios2().build();
    files.param_sfo = build_param_sfo(demo_sfo_entries());
    files.trophy = build_trophy_file(demo_trophy_entries());
    return files;
}

// demo_dump also builds the demo's executable, which is then overwritten. eboot ends up as the
// plain result of build(), since nothing wraps it as a SELF here.
DumpFiles equeue_dump() {
    DumpFiles files = demo_dump();
    files.eboot = equeue_executable().build();
    return files;
}

DumpFiles pointers_dump() {
    DumpFiles files = demo_dump();
    files.eboot = pointers_executable().build();
    return files;
}

// libSceFios2 stays in the folder although frame_executable does not list it among its needed
// modules.
DumpFiles frame_dump() {
    DumpFiles files = demo_dump();
    files.eboot = frame_executable().build();
    return files;
}

DumpFiles faults_dump() {
    DumpFiles files = demo_dump();
    files.eboot = faults_executable().build();
    return files;
}

// libSceNpToolkit, which this executable imports, gets no file in the folder. DumpFiles has fields
// only for the libc and libSceFios2 modules, so the runtime has to answer those calls.
DumpFiles lost_data_dump() {
    DumpFiles files = demo_dump();
    files.eboot = lost_data_executable().build();
    return files;
}

DumpFiles input_dump() {
    DumpFiles files = demo_dump();
    files.eboot = input_executable().build();
    return files;
}

} // namespace ks::testing

// A synthetic title run with --cpu-only and a content profile: it loads
// AppContent, reads a parameter, lists its add-ons, walks the user service,
// system service and dialog rows, registers its trophy set (with its trophy
// manager in r14 and an event callback) and unlocks trophies through the NP
// toolkit; each step checks its answer and exits with the step's number on
// a wrong one, or with 0 at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "boot_image/boot_image_builder.h"
#include "boot_image/guest_code.h"
#include "boot_image/run_probe.h"
#include "common/nid.h"

namespace ks::test {
namespace {

using ::testing::HasSubstr;

// Offsets into the 0x4000-byte image. Entry code runs from 0x1000 and has to end before the
// callback at 0x1F00, so it may take 0xF00 bytes at most. The names from kInit to kRequest are
// data and must stay in the writable part, 0x2000 to 0x2FFF.
constexpr uint64_t kEntry = 0x1000, kCallback = 0x1F00;
constexpr uint64_t kInit = 0x2000, kBoot = 0x2040, kValue = 0x2080, kHits = 0x2088;
constexpr uint64_t kAddons = 0x2100, kName = 0x2200, kDialog = 0x2280, kParams = 0x2300;
constexpr uint64_t kManager = 0x2400, kEventCode = 0x2480, kEventCount = 0x2488;
constexpr uint64_t kRequest = 0x2500, kModule = 0x3000;
constexpr int32_t kProfileParameter1 = 0x1234;

// Each value is the index of its symbol in import_names(), so both lists must keep the same order;
// a name added to one alone makes call_import reach the wrong function.
enum Import : uint64_t {
    Exit, LoadModule, ContentInit, ParamGetInt, AddonList, UserInit, UserName, SystemParam,
    HideSplash, CommonDialogInit, SaveDialogInit, SaveDialogOpen, SaveDialogStatus, ToolkitCtor,
    ToolkitInit, RegisterSet, TrophyUnlock,
};

// The toolkit entries hash the whole mangled C++ name, so a single changed letter gives a
// different import.
std::vector<std::string> import_names() {
    const std::string toolkit = "#libSceNpToolkit";
    return {
        compute_nid("exit") + "#t#n",
        compute_nid("sceSysmoduleLoadModule") + "#e#c",
        compute_nid("sceAppContentInitialize") + "#F#G",
        compute_nid("sceAppContentAppParamGetInt") + "#F#G",
        compute_nid("sceAppContentGetAddcontInfoList") + "#F#G",
        compute_nid("sceUserServiceInitialize") + "#h#e",
        compute_nid("sceUserServiceGetUserName") + "#h#e",
        compute_nid("sceSystemServiceParamGetInt") + "#i#M",
        compute_nid("sceSystemServiceHideSplashScreen") + "#i#M",
        compute_nid("sceCommonDialogInitialize") + "#O#P",
        compute_nid("sceSaveDataDialogInitialize") + "#J#K",
        compute_nid("sceSaveDataDialogOpen") + "#J#K",
        compute_nid("sceSaveDataDialogUpdateStatus") + "#J#K",
        compute_nid("_ZN3sce7Toolkit2NP10ParametersC1EPFvRKNS1_5EventEERNS1_9NpTitleIdEPvmPNS1_19AllocImplementationE") + toolkit,
        compute_nid("_ZN3sce7Toolkit2NP9Interface4initERNS1_10ParametersEb") + toolkit,
        compute_nid("_ZN3sce7Toolkit2NP6Trophy9Interface17trophyRegisterSetEPKNS1_21RegisterTrophyRequestEb") + toolkit,
        compute_nid("_ZN3sce7Toolkit2NP6Trophy9Interface12trophyUnlockEPKNS1_19UnlockTrophyRequestEb") + toolkit,
    };
}

class TitleCode : public GuestCode {
public:
    explicit TitleCode(uint64_t offset) : GuestCode(offset) {}
    Xbyak::Label fail;
    // Counts while the code is being generated, not while it runs: each check bakes its own number
    // into the instructions. It is raised before use, so the first check is 1 and 0 stays free for
    // success. A check put in the middle renumbers those after it.
    int step = 0;

    // Overwrites rax; the arguments must already be in their registers.
    void call_import(uint64_t index) {
        load_import(rax, index);
        call(rax);
    }
    // Ends with exit code `step` unless eax holds `expected`.
    void expect_eax(int32_t expected) {
        ++step;
        // edi is the first argument of exit, so the jump to fail needs no further setup. It is
        // written even when the check passes, so a call after a check must load edi again.
        mov(edi, step);
        cmp(eax, expected);
        // The label is bound at the end of the entry code, beyond the reach of a short jump, hence
        // the near form.
        jne(fail, T_NEAR);
    }
    // Ends with exit code `step` unless the 32-bit word at the image offset holds `expected`.
    void expect_word(uint64_t offset, int32_t expected) {
        ++step;
        load_image_address(rcx, offset);
        mov(edi, step);
        cmp(dword[rcx], expected);
        jne(fail, T_NEAR);
    }
    void expect_byte(uint64_t offset, uint8_t expected) {
        ++step;
        load_image_address(rcx, offset);
        mov(edi, step);
        cmp(byte[rcx], expected);
        jne(fail, T_NEAR);
    }
};

// The toolkit's event callback: stores the event code and counts the calls.
void callback_code(BootSpec& spec) {
    // rdi points to the event and the code is read 4 bytes into it. Only rax and rcx are changed,
    // which a callee may do freely, so nothing is saved.
    GuestCode c(kCallback);
    c.mov(c.eax, c.dword[c.rdi + 4]);
    c.load_image_address(c.rcx, kEventCode);
    c.mov(c.dword[c.rcx], c.eax);
    c.load_image_address(c.rcx, kEventCount);
    c.inc(c.dword[c.rcx]);
    c.ret();
    c.place(spec);
}

// Only the id at offset 48 is filled in; the rest of the request keeps the image's zeros. Success
// is expected for every id passed, so a repeated or unknown trophy must not return an error.
void unlock(TitleCode& c, int32_t id) {
    c.load_image_address(c.rdi, kRequest);
    c.mov(c.dword[c.rdi + 48], id);
    c.mov(c.esi, 0);
    c.call_import(TrophyUnlock);
    c.expect_eax(0);
}

void entry_code(BootSpec& spec) {
    TitleCode c(kEntry);
    using namespace Xbyak::util;
    // Eight bytes here plus an 8-byte return address keep the stack on the 16-byte boundary the
    // calling convention wants at each call. Nothing undoes it, because the code leaves through
    // exit.
    c.sub(rsp, 8);
    c.mov(edi, 0xB4);
    c.call_import(LoadModule);
    c.expect_eax(0);

    c.load_image_address(rdi, kInit);
    c.load_image_address(rsi, kBoot);
    c.call_import(ContentInit);
    c.expect_eax(0);

    c.mov(edi, 1);
    c.load_image_address(rsi, kValue);
    c.call_import(ParamGetInt);
    c.expect_eax(0);
    c.expect_word(kValue, kProfileParameter1);

    c.xor_(edi, edi);
    c.load_image_address(rsi, kAddons);
    // Room for four entries, though only two add-ons should be found, so the count checked below
    // is not merely the limit.
    c.mov(edx, 4);
    c.load_image_address(rcx, kHits);
    c.call_import(AddonList);
    c.expect_eax(0);
    c.expect_word(kHits, 2);
    c.expect_word(kAddons + 20, 4);  // installed

    c.call_import(UserInit);
    c.expect_eax(0);
    c.mov(edi, 1);
    c.load_image_address(rsi, kName);
    c.mov(edx, 32);
    c.call_import(UserName);
    c.expect_eax(0);
    c.expect_byte(kName, 'Z');

    c.mov(edi, 1);
    // kValue still holds 0x1234 from the parameter query, so reading 1 afterwards proves that this
    // call wrote it.
    c.load_image_address(rsi, kValue);
    c.call_import(SystemParam);
    c.expect_eax(0);
    c.expect_word(kValue, 1);  // language
    c.call_import(HideSplash);
    c.expect_eax(0);

    c.call_import(CommonDialogInit);
    c.expect_eax(0);
    c.call_import(SaveDialogInit);
    c.expect_eax(0);
    c.load_image_address(rdi, kDialog);
    c.call_import(SaveDialogOpen);
    c.expect_eax(0);
    c.call_import(SaveDialogStatus);
    c.expect_eax(3);  // finished

    c.load_image_address(rdi, kParams);
    c.load_image_address(rsi, kCallback);
    // A constructor returns nothing to check, so no step number is used here.
    c.call_import(ToolkitCtor);
    c.load_image_address(rdi, kParams);
    c.xor_(esi, esi);
    c.call_import(ToolkitInit);
    c.expect_eax(0);

    // r14 is not an argument register: the runtime takes the manager's address from whatever the
    // caller has there, so it must be set before RegisterSet.
    c.load_image_address(r14, kManager);  // the game keeps its trophy manager here
    c.xor_(edi, edi);
    c.xor_(esi, esi);
    c.call_import(RegisterSet);
    c.expect_eax(0);
    c.expect_byte(kManager + 0x18, 1);
    c.expect_byte(kManager + 0x1A, 1);
    // Read straight after the call, so the callback must have run before RegisterSet returned.
    c.expect_word(kEventCode, 172);
    c.expect_word(kEventCount, 1);

    unlock(c, 1);
    unlock(c, 2);
    unlock(c, 1);
    unlock(c, 47);

    // Success falls through into the shared exit with 0; failed checks jump past this line with
    // their step in edi.
    c.xor_(edi, edi);
    c.L(c.fail);
    c.call_import(Exit);
    // Traps if exit ever returns.
    c.ud2();
    c.place(spec);
}

BootSpec content_services_title() {
    BootSpec s;
    s.version = 5;
    s.capabilities = 1;
    s.image.assign(0x4000, 0);
    s.entry = kEntry;
    // The last number holds permission bits: 5 is read and execute, 6 is read and write.
    s.segments = {{0x0000, 0x2000, 5}, {0x2000, 0x1000, 6}, {kModule, 0x1000, 5}};
    // One linked module whose initialiser only returns 0.
    const uint8_t xor_eax_ret[] = {0x31, 0xC0, 0xC3};
    std::memcpy(s.image.data() + kModule, xor_eax_ret, sizeof xor_eax_ret);
    s.modules = {BootSpec::Module{kModule, 0x1000, kModule, 0, 0, 0, 0}};
    s.names = import_names();
    callback_code(s);
    entry_code(s);
    return s;
}

// A failed ASSERT here returns only from this helper; the calling test goes on.
void write_title(const TempFolder& folder) {
    ASSERT_TRUE(write_boot_image(content_services_title(), folder / "gamecore.so"));
    write_text(folder / "dovo4-link.json",
               R"([{"file": "libc.prx", "init_array": 0, "init_count": 0}])" "\n");
}

// Eight bytes of tag and five 32-bit words, 28 bytes in all. The first word is the version,
// starting at byte 8.
std::string content_profile() {
    std::string bytes = "KSCONT01";
    const int32_t words[5] = {1, kProfileParameter1, 2, 3, 4};
    bytes.append(reinterpret_cast<const char*>(words), sizeof words);
    return bytes;
}

TEST(ContentServicesTitle, RunsThroughContentServicesAndTrophies) {
    const TempFolder folder;
    write_title(folder);
    write_text(folder / "content.bin", content_profile());
    // Three folders but two expected add-ons: the one whose name starts with a dot is not counted.
    for (const char* addon : {"user/addcont/A/DLC1", "user/addcont/B/DLC2", "user/addcont/B/.hidden"})
        std::filesystem::create_directories(folder / addon);
    const ProbeRun run =
        run_probe(folder.path(), {"gamecore.so", "--cpu-only", "--content-profile", "content.bin"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    // Each text is looked for on its own, so their order is not checked. Lines with an address
    // stop before its digits, and 4660 is 0x1234 in decimal.
    const char* const kLines[] = {
        "Runtime: AppContent host provider loaded; references=1\n",
        "Runtime: AppContent initialized; offline base-game profile, no mounted add-ons\n",
        "Runtime: AppContent parameter 1 = 4660\n",
        "Runtime: AppContent add-ons reported installed: 2\n",
        "Runtime: UserService initialized (user 1 logged in)\n",
        "Runtime: SystemService: splash screen hidden\n",
        "Runtime: SaveDataDialog opened; completed immediately (no dialog UI yet)\n",
        "Runtime: NpToolkit Interface::init (callback=0x",
        "Runtime: TrophyManager flags poked via r14=0x",
        "Runtime: Dispatched trophyRegisterSet success event (172) to callback 0x",
        "Runtime: trophy 1 unlocked\nRuntime: ",
        "Runtime: trophy 2 unlocked\n",
        "Runtime: WARNING - unexpected trophy_id 47\n",
        "Runtime: AppContent references=1, initialized=1, parameter queries=1, list queries=1\n",
    };
    for (const char* line : kLines) EXPECT_THAT(run.out, HasSubstr(line));

    std::ifstream log(folder / "trophies/trophies.log");
    int id;
    long long when;
    std::vector<int> ids;
    while (log >> id >> when) {
        ids.push_back(id);
        EXPECT_GT(when, 1600000000);
    }
    // Four unlock calls leave two records: the second unlock of 1 and the unknown 47 add none. A
    // missing log gives an empty list and fails here.
    EXPECT_EQ(ids, (std::vector<int>{1, 2}));
}

TEST(ContentServicesTitle, ProfileVersionIsChecked) {
    const TempFolder folder;
    write_title(folder);
    std::string profile = content_profile();
    profile[8] = 2;  // version 2
    write_text(folder / "content.bin", profile);
    const ProbeRun run =
        run_probe(folder.path(), {"gamecore.so", "--cpu-only", "--content-profile", "content.bin"});
    // Step 1 of the title would also exit with 1, so the error text is what tells the two apart.
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_THAT(run.err, HasSubstr("ERROR: invalid or late content profile\n"));
}

TEST(ContentServicesTitle, AppContentNeedsTheProfile) {
    const TempFolder folder;
    write_title(folder);
    const ProbeRun run = run_probe(folder.path(), {"gamecore.so", "--cpu-only"});
    // Not a step number: a refused module load or initialisation would have ended the title with 1
    // or 2.
    EXPECT_EQ(run.exit_code, 21);
    EXPECT_THAT(run.err, HasSubstr("STOP: AppContent needs --content-profile\n"));
}

}  // namespace
}  // namespace ks::test

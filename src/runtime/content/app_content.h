#pragma once
// System modules and the AppContent library: modules load by reference count
// (every system library is already emulated); AppContent answers from the
// content profile and the add-on folders below the user folder.

#include <cstdint>
#include <string>
#include <vector>

// Hands over the 20-byte content profile body (version word, then the four
// parameters). False, with nothing changed, for a version other than 1 or
// 3 or once AppContent is in use; start-up then fails.
bool runtime_content_configure(const void* profile_body);
// "Runtime: AppContent references=..., ..." on standard output.
void runtime_content_report();
// Host function for a whole import key of the module and AppContent calls.
void* runtime_content_resolve(const char* key);

namespace dovo4::runtime::content {

inline constexpr uint32_t kAppContentModule = 0xB4;
inline constexpr int32_t kModuleNumberZero = static_cast<int32_t>(0x805A1000);
inline constexpr int32_t kModuleNotLoaded = static_cast<int32_t>(0x805A1001);
inline constexpr int32_t kContentInvalidArgument = static_cast<int32_t>(0x80D90002);
inline constexpr int32_t kContentAlreadyInitialized = static_cast<int32_t>(0x80D90003);

inline constexpr size_t kMaxAddonLabels = 64;
inline constexpr size_t kMaxLabelLength = 16;
inline constexpr uint32_t kAddonInstalled = 4;

// One entry of the game's add-on list.
struct AddonInfo {
    char label[17];
    uint8_t reserved[3];
    uint32_t status;
};
static_assert(sizeof(AddonInfo) == 24);

int32_t module_load(uint32_t number);
int32_t module_loaded(uint32_t number);
int32_t module_unload(uint32_t number);

int32_t content_init(const void* init_record, void* boot_record);
int32_t param_int(uint32_t id, int32_t* value);
int32_t addon_list(uint32_t service_label, AddonInfo* list, uint32_t capacity, uint32_t* hits);

// The installed add-on labels: sub-folders of every non-hidden entry of
// "<user>/addcont", then of `dlc_dir` when given; hidden, over-long,
// duplicate and non-folder names are skipped, at most 64 are kept.
std::vector<std::string> collect_addon_labels(const std::string& user_dir, const char* dlc_dir);

// Forgets every reference, the profile and the counters (tests).
void reset_content_state();

}  // namespace dovo4::runtime::content

// Module references and the AppContent library.
#include "runtime/content/app_content.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "runtime/content/host_files.h"
#include "common/env_setting.h"
#include "runtime/memory/guest_access.h"
#include "runtime/registry/runtime_stop.h"

namespace dovo4::runtime::content {
namespace {

constexpr size_t kInitRecordSize = 32;
constexpr size_t kBootRecordSize = 40;
constexpr uint32_t kParameterCount = 5;

struct ContentState {
    std::mutex lock;
    std::array<uint32_t, 65536> module_refs{};
    bool configured = false;
    std::array<int32_t, kParameterCount> parameters{};
    bool initialized = false;
    uint64_t queries = 0, lists = 0;
    uint32_t last_reported_addons = 0;
};

ContentState& state() {
    static ContentState* s = new ContentState;  // lives through process exit
    return *s;
}

uint16_t module_number(uint32_t number) { return static_cast<uint16_t>(number); }

// The checks every AppContent call makes first, in order; each stops.
void require_usable(ContentState& s, bool needs_initialized) {
    if (!s.configured)
        runtime_stop_with(kLibraryStopCode, "STOP: AppContent needs --content-profile\n");
    if (s.module_refs[kAppContentModule] == 0)
        runtime_stop_with(kLibraryStopCode, "STOP: AppContent called before module load\n");
    if (needs_initialized && !s.initialized)
        runtime_stop_with(kLibraryStopCode, "STOP: AppContent query before initialization\n");
}

bool all_zero(const void* bytes, size_t size) {
    const auto* p = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < size; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

int32_t module_load(uint32_t raw_number) {
    const uint16_t number = module_number(raw_number);
    if (number == 0) return kModuleNumberZero;
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    if (number == kAppContentModule && !s.configured)
        runtime_stop_with(kLibraryStopCode, "STOP: AppContent needs --content-profile\n");
    uint32_t& refs = s.module_refs[number];
    if (refs == UINT32_MAX)
        runtime_stop_with(kLibraryStopCode, "STOP: module reference overflow\n");
    ++refs;
    if (number == kAppContentModule)
        std::printf("Runtime: AppContent host provider loaded; references=%u\n", refs);
    else
        std::printf("Runtime: system module 0x%x loaded (host implementation)\n", number);
    std::fflush(stdout);
    return 0;
}

int32_t module_loaded(uint32_t raw_number) {
    const uint16_t number = module_number(raw_number);
    if (number == 0) return kModuleNumberZero;
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    return s.module_refs[number] > 0 ? 0 : kModuleNotLoaded;
}

int32_t module_unload(uint32_t raw_number) {
    const uint16_t number = module_number(raw_number);
    if (number == 0) return kModuleNumberZero;
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    uint32_t& refs = s.module_refs[number];
    if (refs == 0) return kModuleNotLoaded;
    --refs;
    if (number == kAppContentModule && refs == 0) s.initialized = false;
    return 0;
}

int32_t content_init(const void* init_record, void* boot_record) {
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    require_usable(s, false);
    if (!init_record || !boot_record) return kContentInvalidArgument;
    if (s.initialized) return kContentAlreadyInitialized;
    uint8_t init[kInitRecordSize];
    if (runtime_guest_copy_in(init, init_record, sizeof init) != 0 || !all_zero(init, sizeof init))
        return kContentInvalidArgument;
    static constexpr uint8_t kEmptyBoot[kBootRecordSize] = {};
    if (runtime_guest_copy_out(boot_record, kEmptyBoot, sizeof kEmptyBoot) != 0) return kContentInvalidArgument;
    s.initialized = true;
    std::printf("Runtime: AppContent initialized; offline base-game profile, no mounted add-ons\n");
    return 0;
}

int32_t param_int(uint32_t id, int32_t* value) {
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    require_usable(s, true);
    if (id >= kParameterCount || !value || !guest_store(value, s.parameters[id])) return kContentInvalidArgument;
    ++s.queries;
    std::printf("Runtime: AppContent parameter %u = %d\n", id, s.parameters[id]);
    return 0;
}

int32_t addon_list(uint32_t service_label, AddonInfo* list, uint32_t capacity, uint32_t* hits) {
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    require_usable(s, true);
    if (service_label != 0) runtime_stop_with(kLibraryStopCode, "STOP: nonzero AppContent service label unsupported\n");
    const bool has_list = list && capacity > 0;
    if (!has_list && !hits) return kContentInvalidArgument;
    const std::vector<std::string> labels =
        collect_addon_labels(content_user_dir(), ks::env_setting("KS_DLC_DIR"));
    uint32_t count = static_cast<uint32_t>(labels.size());
    if (has_list) {
        count = std::min<uint32_t>(capacity, count);
        for (uint32_t i = 0; i < count; ++i) {
            AddonInfo entry{};
            std::memcpy(entry.label, labels[i].data(), labels[i].size());
            entry.status = kAddonInstalled;
            if (!guest_store(&list[i], entry)) return kContentInvalidArgument;
        }
    }
    if (hits && !guest_store(hits, count)) return kContentInvalidArgument;
    const auto installed = static_cast<uint32_t>(labels.size());
    if (installed != s.last_reported_addons) {
        std::printf("Runtime: AppContent add-ons reported installed: %u\n", installed);
        s.last_reported_addons = installed;
    }
    ++s.lists;
    return 0;
}

void reset_content_state() {
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    s.module_refs.fill(0);
    s.configured = false;
    s.parameters.fill(0);
    s.initialized = false;
    s.queries = s.lists = 0;
    s.last_reported_addons = 0;
}

bool configure(const void* profile_body) {
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    if (!profile_body || s.module_refs[kAppContentModule] != 0 || s.initialized) return false;
    int32_t words[kParameterCount];
    std::memcpy(words, profile_body, sizeof words);
    if (words[0] != 1 && words[0] != 3) return false;
    std::memcpy(s.parameters.data(), words, sizeof words);
    s.configured = true;
    return true;
}

void report() {
    ContentState& s = state();
    std::lock_guard guard(s.lock);
    std::printf("Runtime: AppContent references=%u, initialized=%u, parameter queries=%u, "
                "list queries=%u\n",
                s.module_refs[kAppContentModule], s.initialized ? 1u : 0u,
                static_cast<unsigned>(s.queries), static_cast<unsigned>(s.lists));
}

}  // namespace dovo4::runtime::content

bool runtime_content_configure(const void* profile_body) {
    return dovo4::runtime::content::configure(profile_body);
}

void runtime_content_report() { dovo4::runtime::content::report(); }

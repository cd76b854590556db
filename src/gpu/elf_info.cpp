#include "gpu/elf_info.h"

#include "gpu/gpu_library.h"
#include "gpu/library_defaults.h"
#include "gpu/shim/assert.h"

namespace Common {

ElfInfo& ElfInfo::Instance() {
    static ElfInfo info;
    return info;
}

const std::string& ElfInfo::GameSerial() const {
    ASSERT_MSG(initialized, "Game information asked before the GPU library started");
    return game_serial;
}

void FillElfInfoFrom(const KsGpuConfig& config) {
    ElfInfo& info = ElfInfo::Instance();
    info.game_serial = config.title_id ? config.title_id : Gpu::kDefaultTitleId;
    info.title = config.title ? config.title : Gpu::kDefaultTitle;
    info.sdk_version = config.sdk_version;
    info.attribute = config.attribute;
    info.initialized = true;
}

} // namespace Common

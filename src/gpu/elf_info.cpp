/*
 * Keeps one process-wide record of the running game, created on first use. GameSerial asserts that
 * Fill has run; the other getters just return empty or zero values until then.
 */
#include "gpu/elf_info.h"

#include "gpu/shim/assert.h"
#include "gpu/start_record.h"

namespace Common {

ElfInfo& ElfInfo::Instance() {
    static ElfInfo info;
    return info;
}

const std::string& ElfInfo::GameSerial() const {
    ASSERT_MSG(initialized, "Game information asked before the GPU library started");
    return game_serial;
}

void ElfInfo::Fill(const Gpu::StartSettings& settings) {
    game_serial = settings.title_id;
    title = settings.title;
    sdk_version = settings.sdk_version;
    attribute = settings.attribute;
    initialized = true;
}

} // namespace Common

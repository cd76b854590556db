/*
 * Turns the caller's start record into StartSettings, reading a null record as an empty one so
 * that both take the same path through the defaults. Only null strings and zero sizes are
 * replaced: an empty title stays empty.
 */
#include "gpu/start_record.h"

#include "gpu/gpu_library.h"

namespace Gpu {

StartSettings ReadStartRecord(const KsGpuConfig* config) {
    const KsGpuConfig empty{};
    const KsGpuConfig& record = config ? *config : empty;
    StartSettings settings;
    settings.title = record.title ? record.title : "Zarvik & Brimbo";
    settings.title_id = record.title_id ? record.title_id : "CUSA55501";
    if (record.user_dir) {
        settings.user_dir = record.user_dir;
    }
    settings.capture_dir = record.user_dir ? record.user_dir : "user/captures";
    settings.sdk_version = record.sdk_version;
    settings.attribute = record.attribute;
    settings.width = record.width ? record.width : 1280;
    settings.height = record.height ? record.height : 720;
    return settings;
}

} // namespace Gpu

// The start record as the library uses it: every default applied.
#pragma once

#include <optional>
#include <string>

#include "gpu/shim/types.h"

struct KsGpuConfig;

namespace Gpu {

struct StartSettings {
    std::string title;    ///< default "Zarvik & Brimbo"
    std::string title_id; ///< default "CUSA55501"
    std::optional<std::string> user_dir;
    std::string capture_dir; ///< user_dir, else "user/captures"
    u32 sdk_version = 0;
    u32 attribute = 0;
    u32 width = 0;  ///< 0 in the record: 1280
    u32 height = 0; ///< 0 in the record: 720
};

/// Reads the record (null reads as an all-default record).
StartSettings ReadStartRecord(const KsGpuConfig* config);

} // namespace Gpu

// What the GPU side knows of the running game: serial, title, SDK version and
// param.sfo attribute, filled once from the start record.
#pragma once

#include <string>

#include "gpu/shim/types.h"

namespace Gpu {
struct StartSettings;
}

namespace Common {

class ElfInfo {
public:
    static ElfInfo& Instance();

    /// The title identifier; asking before the library started is an assertion.
    const std::string& GameSerial() const;
    const std::string& Title() const {
        return title;
    }
    u32 SdkVersion() const {
        return sdk_version;
    }
    u32 Attribute() const {
        return attribute;
    }
    bool IsInitialized() const {
        return initialized;
    }

    /// Marks the information initialised and copies it from the start settings.
    void Fill(const Gpu::StartSettings& settings);

private:
    bool initialized = false;
    std::string game_serial;
    std::string title;
    u32 sdk_version = 0;
    u32 attribute = 0;
};

} // namespace Common

namespace Core::Emulator {
inline void FillElfInfo(const Gpu::StartSettings& settings) {
    Common::ElfInfo::Instance().Fill(settings);
}
} // namespace Core::Emulator

// What the GPU side knows of the running game: serial, title, SDK version and
// param.sfo attribute, filled once from the start record.
#pragma once

#include <string>

#include "gpu/shim/types.h"

struct KsGpuConfig;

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

private:
    friend void FillElfInfoFrom(const KsGpuConfig& config);

    bool initialized = false;
    std::string game_serial;
    std::string title;
    u32 sdk_version = 0;
    u32 attribute = 0;
};

void FillElfInfoFrom(const KsGpuConfig& config);

} // namespace Common

namespace Core::Emulator {
/// Marks the game info initialised and copies it from the record (defaults
/// "CUSA55501" and "Zarvik & Brimbo").
inline void FillElfInfo(const KsGpuConfig& config) {
    Common::FillElfInfoFrom(config);
}
} // namespace Core::Emulator

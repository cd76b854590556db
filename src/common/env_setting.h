// Settings from the environment: each is read under its KS_ name and, where
// that is absent, under the same name with the prefix DH_.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

namespace ks {

// "DH_" followed by what follows "KS_" in `ks_name`. Appended rather than
// concatenated: GCC 12 misreads the inlined concatenation as a copy past the
// string's end (-Warray-bounds).
inline std::string dh_twin(const char* ks_name) {
    std::string twin = "DH_";
    twin += ks_name + 3;
    return twin;
}

inline const char* env_setting(const char* ks_name) {
    if (const char* value = std::getenv(ks_name)) return value;
    if (std::strncmp(ks_name, "KS_", 3) != 0) return nullptr;
    const std::string twin = dh_twin(ks_name);
    return std::getenv(twin.c_str());
}

// As env_setting, but an empty KS_ value also gives way to the DH_ twin.
inline const char* env_setting_nonempty(const char* ks_name) {
    const char* value = std::getenv(ks_name);
    if (value != nullptr && *value != '\0') return value;
    if (std::strncmp(ks_name, "KS_", 3) != 0) return value;
    const std::string twin = dh_twin(ks_name);
    if (const char* fallback = std::getenv(twin.c_str())) return fallback;
    return value;
}

} // namespace ks

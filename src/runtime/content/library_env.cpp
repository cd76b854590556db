/*
 * Resolves a switch through getenv; a variable set to an empty string counts as set and hides the
 * DH_ twin.
 */
#include "runtime/content/library_env.h"

#include <cstdlib>
#include <string>

namespace dovo4::runtime {

const char* library_env(const char* ks_name) {
    if (const char* value = std::getenv(ks_name)) return value;
    std::string twin(ks_name);
    if (twin.compare(0, 3, "KS_") != 0) return nullptr;
    twin.replace(0, 3, "DH_");
    return std::getenv(twin.c_str());
}

}  // namespace dovo4::runtime

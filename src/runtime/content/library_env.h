#pragma once
// Environment switches of the emulated libraries: the KS_ name, and when it
// is not set, the same name with the DH_ prefix.

namespace dovo4::runtime {

// The value of `ks_name` ("KS_..."), else of its "DH_..." twin, else null.
const char* library_env(const char* ks_name);

}  // namespace dovo4::runtime

#pragma once
// The shader store fuzz target's input: a store folder packed as a list of
// files (packed_files.h). The seed writer packs folders a real store wrote;
// the target unpacks an input into its scratch folder.
#include "gpu/shader_recompiler/profile.h"
#include "packed_files.h"

namespace ks::fuzz {

inline std::vector<uint8_t> PackStoreFiles(const std::vector<PackedFile>& files) { return PackFiles(files); }

inline std::vector<std::pair<std::string, std::span<const uint8_t>>> UnpackStoreFiles(
    std::span<const uint8_t> in) {
    return UnpackFiles(in);
}

// The host profile both the seed run and the target open the store with.
inline Shader::Profile StoreProfile() {
    Shader::Profile profile{};
    profile.subgroup_size = 64;
    return profile;
}

} // namespace ks::fuzz

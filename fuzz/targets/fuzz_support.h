#pragma once
// What the fuzz targets share: a scratch folder of their own for readers
// that take a path, and whole-file writes into it.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace ks::fuzz {

// A folder made once per process under the temporary folder and removed at
// exit.
const std::filesystem::path& ScratchFolder();

// Replaces `path` with the bytes; aborts when it cannot (a broken scratch
// folder is a fault of the run, not a finding in the reader).
void WriteWholeFile(const std::filesystem::path& path, const uint8_t* data, size_t size);

} // namespace ks::fuzz

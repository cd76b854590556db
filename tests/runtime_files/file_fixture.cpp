/*
 * Reads a host file's raw bytes, so tests can check results without the file library.
 */
#include "file_fixture.h"

#include <fstream>

namespace ks::testing {

std::string read_host(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace ks::testing

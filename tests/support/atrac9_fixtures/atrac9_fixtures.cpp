/*
 * Loads a whole .at9sf fixture from KS_ATRAC9_FIXTURE_DIR by its name; a file that cannot be
 * opened gives an empty vector.
 */
#include "atrac9_fixtures/atrac9_fixtures.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace dovo4::runtime::ajm_test {

std::vector<uint8_t> atrac9_fixture_bytes(const Atrac9Fixture& fixture) {
    const auto path = std::filesystem::path(KS_ATRAC9_FIXTURE_DIR) / (std::string(fixture.name) + ".at9sf");
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace dovo4::runtime::ajm_test

#include "atrac9_fixtures/atrac9_fixtures.h"

#include <fstream>
#include <iterator>
#include <string>

namespace dovo4::runtime::ajm_test {

std::vector<uint8_t> atrac9_fixture_bytes(const Atrac9Fixture& fixture) {
    std::ifstream in(std::string(KS_ATRAC9_FIXTURE_DIR) + "/" + fixture.name + ".at9sf", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

} // namespace dovo4::runtime::ajm_test

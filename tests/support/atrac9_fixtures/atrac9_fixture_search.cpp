// Finds superframes libavcodec accepts by a seeded search over random bytes
// and writes them as the test fixtures:
//   atrac9_fixture_search <folder>
// Each fixture "<name>.at9sf" is two superframes a fresh decoder accepts in a row.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "atrac9_fixtures/atrac9_direct.h"
#include "atrac9_fixtures/atrac9_fixtures.h"

int main(int argc, char** argv) {
    using namespace dovo4::runtime::ajm_test;
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    for (const Atrac9Fixture& fixture : kAtrac9Fixtures) {
        Atrac9Direct direct(fixture.config, fixture.superframe_bytes);
        if (!direct.opened()) {
            std::fprintf(stderr, "%s: configuration refused\n", fixture.name);
            return 1;
        }
        uint64_t state = fixture.seed;
        std::vector<uint8_t> found;
        uint64_t tries = 0;
        while (found.size() < 2u * static_cast<size_t>(fixture.superframe_bytes) && tries < 50'000'000) {
            std::vector<uint8_t> candidate(static_cast<size_t>(fixture.superframe_bytes));
            for (uint8_t& byte : candidate) {
                state ^= state << 13, state ^= state >> 7, state ^= state << 17;
                byte = static_cast<uint8_t>(state >> 24);
            }
            ++tries;
            // A fresh decoder must take what was found so far and then this.
            Atrac9Direct fresh(fixture.config, fixture.superframe_bytes);
            bool accepted = true;
            for (size_t at = 0; accepted && at < found.size(); at += size_t(fixture.superframe_bytes))
                accepted = fresh.decode(found.data() + at).has_value();
            if (accepted && fresh.decode(candidate.data()))
                found.insert(found.end(), candidate.begin(), candidate.end());
        }
        if (found.size() < 2u * static_cast<size_t>(fixture.superframe_bytes)) {
            std::fprintf(stderr, "%s: nothing found in %llu tries\n", fixture.name, static_cast<unsigned long long>(tries));
            return 1;
        }
        std::ofstream(std::string(argv[1]) + "/" + fixture.name + ".at9sf", std::ios::binary)
            .write(reinterpret_cast<const char*>(found.data()), static_cast<std::streamsize>(found.size()));
        std::printf("%s: %llu tries\n", fixture.name, static_cast<unsigned long long>(tries));
    }
    return 0;
}

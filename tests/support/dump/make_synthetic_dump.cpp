// make_synthetic_dump --demo|--demo-self|--equeue <dir>: writes the demo
// title's game dump, or the event-queue title's.
#include "synthetic_dump.h"

#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    const bool demo = argc == 3 && std::strcmp(argv[1], "--demo") == 0;
    const bool demo_self = argc == 3 && std::strcmp(argv[1], "--demo-self") == 0;
    const bool equeue = argc == 3 && std::strcmp(argv[1], "--equeue") == 0;
    if (!demo && !demo_self && !equeue) {
        std::cerr << "Usage:\n  " << argv[0] << " --demo|--demo-self|--equeue <dir>\n";
        return 1;
    }
    try {
        ks::testing::write_dump(argv[2], equeue ? ks::testing::equeue_dump() : ks::testing::demo_dump(demo_self));
    } catch (const std::exception& error) {
        std::cerr << "make_synthetic_dump: " << error.what() << '\n';
        return 1;
    }
    std::cout << "Demo dump written to " << argv[2] << '\n';
    return 0;
}

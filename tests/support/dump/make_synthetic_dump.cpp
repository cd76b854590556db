// make_synthetic_dump --demo <dir>: writes the demo title's game dump.
#include "synthetic_dump.h"

#include <cstring>
#include <exception>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[1], "--demo") != 0 && std::strcmp(argv[1], "--demo-self") != 0)) {
        std::cerr << "Usage:\n  " << argv[0] << " --demo|--demo-self <dir>\n";
        return 1;
    }
    try {
        ks::testing::write_dump(argv[2], ks::testing::demo_dump(std::strcmp(argv[1], "--demo-self") == 0));
    } catch (const std::exception& error) {
        std::cerr << "make_synthetic_dump: " << error.what() << '\n';
        return 1;
    }
    std::cout << "Demo dump written to " << argv[2] << '\n';
    return 0;
}

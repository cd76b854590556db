// make_synthetic_dump --demo|--demo-self|--equeue|--frame|--pointers|--input|--faults|--lost-data <dir>:
// writes the demo title's game dump, or the event-queue, frame,
// hostile-pointer, input, fault or lost-data title's.
#include "synthetic_dump.h"

#include <cstring>
#include <exception>
#include <iostream>

// Picks a dump maker by flag, then builds and writes inside one try block, so a std::exception
// from either step becomes a message and exit code 1.
int main(int argc, char** argv) {
    using namespace ks::testing;
    const char* kind = argc == 3 ? argv[1] : "";
    // A plain function pointer suffices because lambdas without captures convert to it; choosing a
    // maker builds nothing yet.
    DumpFiles (*make)() = nullptr;
    if (std::strcmp(kind, "--demo") == 0) make = [] { return demo_dump(false); };
    if (std::strcmp(kind, "--demo-self") == 0) make = [] { return demo_dump(true); };
    if (std::strcmp(kind, "--equeue") == 0) make = equeue_dump;
    if (std::strcmp(kind, "--frame") == 0) make = frame_dump;
    if (std::strcmp(kind, "--pointers") == 0) make = pointers_dump;
    if (std::strcmp(kind, "--input") == 0) make = input_dump;
    if (std::strcmp(kind, "--faults") == 0) make = faults_dump;
    if (std::strcmp(kind, "--lost-data") == 0) make = lost_data_dump;
    // An unknown flag leaves the pointer null, so this must return before the call below.
    if (make == nullptr) {
        std::cerr << "Usage:\n  " << argv[0] << " --demo|--demo-self|--equeue|--frame|--pointers|--input|--faults|--lost-data <dir>\n";
        return 1;
    }
    try {
        // The dump is built completely before write_dump starts, so a failure while building
        // leaves the folder untouched.
        write_dump(argv[2], make());
    } catch (const std::exception& error) {
        std::cerr << "make_synthetic_dump: " << error.what() << '\n';
        return 1;
    }
    std::cout << "Demo dump written to " << argv[2] << '\n';
    return 0;
}

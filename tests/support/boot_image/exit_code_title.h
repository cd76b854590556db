#pragma once
// A synthetic title that exits with *slot + constant: the slot holds a
// pointer the loader relocated (to a cell holding 3), the constant (4) sits
// in its data. Run with --cpu-only, its exit code shows which patches landed
// before the game ran.

#include <cstdint>

#include "boot_image/boot_image_builder.h"

namespace ks::test {

struct ExitCodeTitle {
    static constexpr uint64_t kEntry = 0x100;
    static constexpr uint64_t kSlot = 0x2000;      // pointer to kCell (kind-0 relocation)
    static constexpr uint64_t kConstant = 0x2008;  // 4
    static constexpr uint64_t kCell = 0x2010;      // 3
    static constexpr uint64_t kOtherCell = 0x2100;
    static constexpr int kUnpatched = 7;

    static BootSpec Build();
};

}  // namespace ks::test

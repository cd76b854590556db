// Console memory for command-processor tests: one mapped window at kBase
// (zeroed per test) with an unmapped hole right behind it.
#pragma once

#include <cstring>

#include "guest_memory/memory_fixture.h"
#include "liverpool_harness.h"
#include "runtime/memory/memory_layout.h"

namespace ks::test {

class GuestWindow : public dovo4::runtime::memory::testing::GuestMemory {
protected:
    static constexpr u64 kBase = 0x2400000000ull;
    static constexpr u64 kSize = 0x40000;
    static constexpr u64 kHole = kBase + kSize; // never mapped

    void SetUp() override {
        GuestMemory::SetUp();
        const std::int64_t offset = allocate(kSize);
        ASSERT_EQ(map(offset, kSize, dovo4::runtime::memory::testing::kRW, kBase,
                      dovo4::runtime::memory::kMapFixed),
                  kBase);
        std::memset(reinterpret_cast<void*>(kBase), 0, kSize);
    }

    template <typename T>
    static T& At(u64 address) {
        return *reinterpret_cast<T*>(address);
    }
    /// Copies a built buffer into guest memory at the address.
    static AmdGpu::CommandSpan Place(u64 address, const Pm4Builder& builder) {
        std::memcpy(reinterpret_cast<void*>(address), builder.Words().data(),
                    builder.Words().size() * sizeof(u32));
        return {address, builder.Size()};
    }
};

} // namespace ks::test

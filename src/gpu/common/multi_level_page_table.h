// A two-level table keyed by page number whose second level exists on demand.
//
//   struct PageTraits {
//       using Entry = PageState;
//       static constexpr u64 first_level_bits = 24;  // keys 0 .. 2^(24+12) - 1
//       static constexpr u64 second_level_bits = 12; // 4096 entries per table
//   };
//   Common::MultiLevelPageTable<PageTraits> table;
//   table.reserve(first_page, last_page);   // zeroed tables for the whole range
//   table[page].flags |= ...;
//
// First-level entries only ever go from empty to a table; tables come from an
// ObjectPool and are zeroed when handed out. Not synchronised.
#pragma once

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "gpu/common/object_pool.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/types.h"

namespace Common {

template <typename Traits>
class MultiLevelPageTable {
public:
    using Entry = typename Traits::Entry;
    static constexpr u64 kSecondLevelBits = Traits::second_level_bits;
    static constexpr u64 kFirstLevelBits = Traits::first_level_bits;
    static constexpr u64 kSecondLevelSize = u64{1} << kSecondLevelBits;
    static constexpr u64 kFirstLevelSize = u64{1} << kFirstLevelBits;
    static constexpr u64 kKeyCount = kFirstLevelSize * kSecondLevelSize;

    using SecondLevel = std::array<Entry, kSecondLevelSize>;
    static_assert(std::is_trivially_copyable_v<Entry>, "entries are zero-filled bytewise");

    explicit MultiLevelPageTable(u64 pool_chunk_size = 64)
        : first_level{std::make_unique<SecondLevel*[]>(kFirstLevelSize)}, pool{pool_chunk_size} {}

    /// Makes the second level exist for every key in [first, last]; keeps existing tables.
    void reserve(u64 first, u64 last) {
        if (last < first) {
            return;
        }
        ASSERT_MSG(last < kKeyCount, "Page table key {:#x} out of range", last);
        for (u64 index = first >> kSecondLevelBits; index <= (last >> kSecondLevelBits); ++index) {
            if (first_level[index] == nullptr) {
                SecondLevel* table = pool.Create();
                std::memset(static_cast<void*>(table->data()), 0, sizeof(SecondLevel));
                first_level[index] = table;
                ++tables;
            }
        }
    }

    /// Whether the table holding key exists.
    [[nodiscard]] bool is_reserved(u64 key) const noexcept {
        return key < kKeyCount && first_level[key >> kSecondLevelBits] != nullptr;
    }

    /// The entry of key, or null when its table was not reserved.
    [[nodiscard]] Entry* find(u64 key) noexcept {
        if (!is_reserved(key)) {
            return nullptr;
        }
        return &(*first_level[key >> kSecondLevelBits])[key & (kSecondLevelSize - 1)];
    }

    /// The entry of a reserved key.
    [[nodiscard]] Entry& operator[](u64 key) noexcept {
        DEBUG_ASSERT_MSG(is_reserved(key), "Page table key {:#x} not reserved", key);
        return (*first_level[key >> kSecondLevelBits])[key & (kSecondLevelSize - 1)];
    }
    [[nodiscard]] const Entry& operator[](u64 key) const noexcept {
        DEBUG_ASSERT_MSG(is_reserved(key), "Page table key {:#x} not reserved", key);
        return (*first_level[key >> kSecondLevelBits])[key & (kSecondLevelSize - 1)];
    }

    /// Number of second-level tables handed out so far.
    [[nodiscard]] u64 table_count() const noexcept {
        return tables;
    }

private:
    std::unique_ptr<SecondLevel*[]> first_level;
    ObjectPool<SecondLevel> pool;
    u64 tables = 0;
};

} // namespace Common

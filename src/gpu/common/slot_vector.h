// Slot storage whose items never move, named by dense 32-bit ids.
//
//   Common::SlotVector<Image> images;
//   images.Create(4096);                 // sizes the storage once
//   Common::SlotId id = images.Insert(args...);
//   Image& image = images[id];           // valid until Erase(id)
//   images.Erase(id);                    // id is handed out again next
//
// Capacity that fits one 2 MiB chunk is one zeroed heap block of exactly
// that many items (ids 0, 1, 2, ... in order). A larger capacity reserves
// address space for whole 2 MiB chunks and commits one chunk at a time; the
// lowest new id of a chunk is handed out first. The capacity given to Create
// is a hard limit: an insert beyond it stops the process ("Run out of space").
// Freed ids are reused last-freed-first. Not synchronised.
#pragma once

#include <bit>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "gpu/common/memory_pages.h"
#include "gpu/shim/assert.h"
#include "gpu/shim/types.h"

namespace Common {

/// Index of an item in a SlotVector; compares and hashes by its index.
struct SlotId {
    static constexpr u32 INVALID_INDEX = 0xFFFFFFFFu;

    u32 index = INVALID_INDEX;

    constexpr auto operator<=>(const SlotId&) const noexcept = default;
    constexpr explicit operator bool() const noexcept {
        return index != INVALID_INDEX;
    }
};

namespace Detail {
[[noreturn]] void SlotVectorFull();
} // namespace Detail

template <typename T>
class SlotVector {
public:
    static constexpr u64 kChunkSize = 0x200000;

    SlotVector() = default;
    explicit SlotVector(u64 capacity) {
        Create(capacity);
    }
    ~SlotVector() noexcept {
        Destroy();
    }
    SlotVector(const SlotVector&) = delete;
    SlotVector& operator=(const SlotVector&) = delete;

    /// Sizes an empty vector for at most `capacity` items.
    void Create(u64 capacity) {
        ASSERT_MSG(values == nullptr, "SlotVector created twice");
        const u64 bytes = capacity * sizeof(T);
        reserved_chunks = static_cast<u32>((bytes + kChunkSize - 1) / kChunkSize);
        if (bytes <= kChunkSize) {
            if (capacity == 0) {
                return;
            }
            fixed_storage = true;
            values = static_cast<T*>(::operator new(bytes, std::align_val_t{alignof(T)}));
            std::memset(static_cast<void*>(values), 0, bytes);
            capacity_items = static_cast<u32>(capacity);
            stored_bitset.assign((capacity + 63) / 64, 0);
            free_list.reserve(capacity);
            for (u64 id = capacity; id > 0; --id) {
                free_list.push_back(static_cast<u32>(id - 1));
            }
            return;
        }
        values = static_cast<T*>(ReserveMemoryPages(u64{reserved_chunks} * kChunkSize));
    }

    template <typename... Args>
    [[nodiscard]] SlotId Insert(Args&&... args) {
        if (free_list.empty()) {
            AddChunk();
        }
        const u32 index = free_list.back();
        free_list.pop_back();
        std::construct_at(values + index, std::forward<Args>(args)...);
        SetStorageBit(index);
        ++live_items;
        return SlotId{index};
    }

    void Erase(SlotId id) noexcept {
        DEBUG_ASSERT_MSG(IsValid(id), "Erasing an empty slot {}", id.index);
        std::destroy_at(values + id.index);
        free_list.push_back(id.index);
        ResetStorageBit(id.index);
        --live_items;
    }

    [[nodiscard]] T& operator[](SlotId id) noexcept {
        DEBUG_ASSERT_MSG(IsValid(id), "Invalid slot {}", id.index);
        return values[id.index];
    }
    [[nodiscard]] const T& operator[](SlotId id) const noexcept {
        DEBUG_ASSERT_MSG(IsValid(id), "Invalid slot {}", id.index);
        return values[id.index];
    }

    /// Whether the id currently holds a live item.
    [[nodiscard]] bool IsValid(SlotId id) const noexcept {
        return id.index < capacity_items &&
               ((stored_bitset[id.index / 64] >> (id.index % 64)) & 1) != 0;
    }

    /// Number of live items.
    [[nodiscard]] u32 Size() const noexcept {
        return live_items;
    }
    /// Items that fit the committed storage now.
    [[nodiscard]] u32 Capacity() const noexcept {
        return capacity_items;
    }
    /// Whether the storage is the one heap block of a small capacity.
    [[nodiscard]] bool IsFixedStorage() const noexcept {
        return fixed_storage;
    }

    /// Calls fn(id, item) for every live item in id order.
    template <typename Fn>
    void ForEach(Fn&& fn) {
        for (u32 word = 0; word < stored_bitset.size(); ++word) {
            u64 bits = stored_bitset[word];
            while (bits != 0) {
                const u32 index = word * 64 + static_cast<u32>(std::countr_zero(bits));
                bits &= bits - 1;
                fn(SlotId{index}, values[index]);
            }
        }
    }

    /// Destroys every live item and releases the storage.
    void Destroy() noexcept {
        if (values == nullptr) {
            return;
        }
        ForEach([](SlotId, T& item) { std::destroy_at(&item); });
        if (fixed_storage) {
            ::operator delete(static_cast<void*>(values), std::align_val_t{alignof(T)});
        } else {
            ReleaseMemoryPages(values, u64{reserved_chunks} * kChunkSize);
        }
        values = nullptr;
        fixed_storage = false;
        stored_bitset.clear();
        free_list.clear();
        reserved_chunks = 0;
        committed_chunks = 0;
        capacity_items = 0;
        live_items = 0;
    }

private:
    void SetStorageBit(u32 index) noexcept {
        stored_bitset[index / 64] |= u64{1} << (index % 64);
    }
    void ResetStorageBit(u32 index) noexcept {
        stored_bitset[index / 64] &= ~(u64{1} << (index % 64));
    }

    void AddChunk() {
        if (fixed_storage || committed_chunks >= reserved_chunks) {
            Detail::SlotVectorFull();
        }
        CommitMemoryPages(reinterpret_cast<u8*>(values) + u64{committed_chunks} * kChunkSize,
                          kChunkSize);
        ++committed_chunks;
        const u32 old_capacity = capacity_items;
        capacity_items = static_cast<u32>(u64{committed_chunks} * kChunkSize / sizeof(T));
        stored_bitset.resize((capacity_items + 63) / 64, 0);
        for (u32 id = capacity_items; id > old_capacity; --id) {
            free_list.push_back(id - 1);
        }
    }

    T* values = nullptr;
    std::vector<u64> stored_bitset;
    std::vector<u32> free_list;
    u32 reserved_chunks = 0;
    u32 committed_chunks = 0;
    u32 capacity_items = 0;
    u32 live_items = 0;
    bool fixed_storage = false;
};

} // namespace Common

template <>
struct std::hash<Common::SlotId> {
    std::size_t operator()(const Common::SlotId& id) const noexcept {
        return id.index;
    }
};

template <>
struct fmt::formatter<Common::SlotId> : fmt::formatter<u32> {
    auto format(const Common::SlotId& id, fmt::format_context& ctx) const {
        return fmt::formatter<u32>::format(id.index, ctx);
    }
};

// A chunked pool: objects are handed out in constant time and freed all at once.
//
//   Common::ObjectPool<Inst> pool{8192};   // objects per chunk added later
//   Inst* inst = pool.Create(args...);
//   pool.ReleaseContents();               // all objects gone, memory kept
//
// After a round that filled the first chunk, ReleaseContents merges all chunks
// into one chunk large enough for the same load, so the next round needs a
// single allocation. Not synchronised.
//
// A pool may be given a limit on the objects alive at once (SetLimit): the
// Create that would pass it throws PoolLimitReached and creates nothing. An
// owner whose input decides how much it allocates bounds its work with it.
#pragma once

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gpu/shim/types.h"

namespace Common {

/// Thrown by ObjectPool::Create when the pool's limit is reached.
class PoolLimitReached : public std::length_error {
public:
    using std::length_error::length_error;
};

template <typename T>
class ObjectPool {
public:
    explicit ObjectPool(u64 new_chunk_size_ = 8192) : new_chunk_size{std::max<u64>(new_chunk_size_, 1)} {}
    ~ObjectPool() {
        for (auto& chunk : chunks) {
            chunk.DestroyUsed();
        }
    }
    ObjectPool(const ObjectPool&) = delete;
    ObjectPool& operator=(const ObjectPool&) = delete;

    /// Constructs the next object from args (value-initialised without args).
    template <typename... Args>
    [[nodiscard]] T* Create(Args&&... args) {
        if (alive >= limit) [[unlikely]] {
            throw PoolLimitReached("object pool limit reached");
        }
        if (current == nullptr || current->used == current->num_objects) {
            AddChunk(new_chunk_size);
        }
        T* const object = current->Slot(current->used);
        if constexpr (std::is_constructible_v<T, Args...>) {
            ::new (static_cast<void*>(object)) T(std::forward<Args>(args)...);
        } else {
            ::new (static_cast<void*>(object)) T{std::forward<Args>(args)...};
        }
        ++current->used;
        ++alive;
        return object;
    }

    /// Destroys every object; keeps one chunk sized for the load just seen.
    void ReleaseContents() {
        alive = 0;
        if (chunks.empty()) {
            return;
        }
        Chunk& first = chunks.front();
        if (first.used == first.num_objects) {
            const u64 merged = first.num_objects + new_chunk_size * (chunks.size() - 1);
            for (auto& chunk : chunks) {
                chunk.DestroyUsed();
            }
            chunks.clear();
            AddChunk(merged);
        } else {
            for (auto& chunk : chunks) {
                chunk.DestroyUsed();
            }
            chunks.resize(1);
            current = &chunks.front();
        }
    }

    /// At most `max_objects` alive at once from now on (until changed).
    void SetLimit(u64 max_objects) {
        limit = max_objects;
    }
    [[nodiscard]] u64 Limit() const {
        return limit;
    }

    /// Number of chunks and objects per chunk, for owners that size their pools.
    [[nodiscard]] std::size_t ChunkCount() const {
        return chunks.size();
    }
    [[nodiscard]] u64 ChunkCapacity(std::size_t chunk) const {
        return chunks[chunk].num_objects;
    }

private:
    struct Storage {
        alignas(T) unsigned char bytes[sizeof(T)];
    };

    struct Chunk {
        u64 used = 0;
        u64 num_objects = 0;
        std::unique_ptr<Storage[]> storage;

        T* Slot(u64 index) {
            return std::launder(reinterpret_cast<T*>(storage[index].bytes));
        }
        void DestroyUsed() {
            for (u64 i = 0; i < used; ++i) {
                std::destroy_at(Slot(i));
            }
            used = 0;
        }
    };

    void AddChunk(u64 num_objects) {
        Chunk& chunk = chunks.emplace_back();
        chunk.num_objects = num_objects;
        chunk.storage = std::make_unique_for_overwrite<Storage[]>(num_objects);
        current = &chunk;
    }

    std::vector<Chunk> chunks;
    Chunk* current = nullptr;
    u64 new_chunk_size;
    u64 alive = 0;
    u64 limit = std::numeric_limits<u64>::max();
};

} // namespace Common

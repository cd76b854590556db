// An intrusive least-recently-used list. Items carry their own links:
//
//   struct Image { ...; Common::LRUHook<Image> lru; };
//   Common::LRUCache<Image, &Image::lru> lru;
//   lru.Touch(&image, tick);          // inserts, or moves to the newest end
//   lru.ForEachItemBelow(tick - 100, [&](Image* image) {
//       Evict(image);                 // may Erase(image): the walk already read the next item
//       return ++evicted == budget;   // true stops the walk (a void visitor never stops)
//   });
//
// Not synchronised; owners lock around it.
#pragma once

#include <type_traits>

#include "gpu/shim/types.h"

namespace Common {

template <typename T>
struct LRUHook {
    T* prev = nullptr;
    T* next = nullptr;
    u64 tick = 0;
    bool in_list = false;
};

template <typename T, LRUHook<T> T::*Hook>
class LRUCache {
public:
    /// Inserts item as the newest with tick, or moves it there when listed.
    void Touch(T* item, u64 tick) {
        if ((item->*Hook).in_list) {
            Unlink(item);
        }
        auto& hook = item->*Hook;
        hook.tick = tick;
        hook.prev = newest;
        hook.next = nullptr;
        hook.in_list = true;
        if (newest != nullptr) {
            (newest->*Hook).next = item;
        } else {
            oldest = item;
        }
        newest = item;
    }

    /// Removes item when listed.
    void Erase(T* item) {
        if ((item->*Hook).in_list) {
            Unlink(item);
        }
    }

    /// Walks from the oldest item while its tick is not above tick_limit.
    template <typename Visitor>
    void ForEachItemBelow(u64 tick_limit, Visitor&& visitor) {
        for (T* item = oldest; item != nullptr && (item->*Hook).tick <= tick_limit;) {
            T* const next = (item->*Hook).next;
            if constexpr (std::is_same_v<std::invoke_result_t<Visitor, T*>, bool>) {
                if (visitor(item)) {
                    return;
                }
            } else {
                visitor(item);
            }
            item = next;
        }
    }

    [[nodiscard]] T* Oldest() const noexcept {
        return oldest;
    }
    [[nodiscard]] T* Newest() const noexcept {
        return newest;
    }

private:
    void Unlink(T* item) {
        auto& hook = item->*Hook;
        if (hook.prev != nullptr) {
            (hook.prev->*Hook).next = hook.next;
        } else {
            oldest = hook.next;
        }
        if (hook.next != nullptr) {
            (hook.next->*Hook).prev = hook.prev;
        } else {
            newest = hook.prev;
        }
        hook.prev = nullptr;
        hook.next = nullptr;
        hook.in_list = false;
    }

    T* oldest = nullptr;
    T* newest = nullptr;
};

} // namespace Common

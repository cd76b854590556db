// A fixed-capacity array with a 64-bit count, stored inline: a plain,
// pointer-free record the shader store can keep byte for byte. Adding to a
// full array fails and changes nothing.
#pragma once

#include <array>
#include <span>

#include "gpu/shim/assert.h"
#include "gpu/shim/types.h"

namespace Shader {

template <typename T, size_t Capacity>
struct BoundedArray {
    static constexpr size_t CAPACITY = Capacity;

    /// Appends `value`; false, with nothing added, when the array is full.
    [[nodiscard]] bool push_back(const T& value) {
        if (count >= Capacity) {
            return false;
        }
        items[count++] = value;
        return true;
    }

    size_t size() const {
        return static_cast<size_t>(count);
    }
    bool empty() const {
        return count == 0;
    }
    bool full() const {
        return count >= Capacity;
    }
    void clear() {
        count = 0;
    }

    T& operator[](size_t index) {
        ASSERT_MSG(index < count, "Index {} past {} elements", index, count);
        return items[index];
    }
    const T& operator[](size_t index) const {
        ASSERT_MSG(index < count, "Index {} past {} elements", index, count);
        return items[index];
    }

    T* begin() {
        return items.data();
    }
    T* end() {
        return items.data() + size();
    }
    const T* begin() const {
        return items.data();
    }
    const T* end() const {
        return items.data() + size();
    }
    std::span<const T> span() const {
        return {items.data(), size()};
    }

    std::array<T, Capacity> items{};
    u64 count = 0;
};

} // namespace Shader

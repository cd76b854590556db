// A vector that keeps its first N elements inline and moves to the heap beyond.
//
// Growth: when full, capacity becomes max(size + size / 2 + 1, N); elements are
// relocated (bytewise for trivially copyable types, else move then destroy).
// emplace_back() without arguments value-initialises (zeroes) the element.
// Heap blocks are aligned to the element's alignment. Not synchronised.
#pragma once

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "gpu/shim/types.h"

// Stores a contiguous sequence in a buffer inside the object until it outgrows N, then in one
// owned heap block. The pointer, count and capacity describe whichever storage is active, and
// comparing the pointer with the inline buffer's address is the only record of which one that is.
// Appending goes through emplace_back, which allocates and relocates when full; reset returns to
// the inline buffer and also serves the destructor and move assignment. Capacity never drops below
// N. Growth invalidates pointers and iterators, and element access checks no bounds.
template <typename T, std::size_t N, typename SizeType = u32>
class SmallVector {
public:
    using value_type = T;
    using size_type = SizeType;
    using iterator = T*;
    using const_iterator = const T*;

    SmallVector() noexcept = default;
    SmallVector(std::initializer_list<T> init) {
        for (const auto& value : init) {
            push_back(value);
        }
    }
    // The member initialisers run before the body, so the assignment starts from a valid empty
    // inline vector.
    SmallVector(const SmallVector& other) {
        *this = other;
    }
    SmallVector(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        *this = std::move(other);
    }
    ~SmallVector() {
        reset();
    }

    SmallVector& operator=(const SmallVector& other) {
        if (this == &other) {
            return *this;
        }
        // Emptying first means a reallocation has nothing to carry over, and a copy that throws
        // leaves this vector empty but usable.
        clear();
        if (cap < other.count) {
            Reallocate(std::max<std::size_t>(other.count, N));
        }
        std::uninitialized_copy(other.begin(), other.end(), data_ptr);
        count = other.count;
        return *this;
    }

    SmallVector& operator=(SmallVector&& other) noexcept(std::is_nothrow_move_constructible_v<T>) {
        if (this == &other) {
            return *this;
        }
        // Frees any heap block held here, and puts the pointer back on the inline buffer that the
        // element-wise branch below fills.
        reset();
        if (!other.IsInline()) {
            data_ptr = other.data_ptr;
            count = other.count;
            cap = other.cap;
            // The block now belongs to this vector. The source must go back to its own inline
            // buffer, or both destructors would free the same block.
            other.data_ptr = other.InlineData();
            other.count = 0;
            other.cap = N;
        } else {
            // Inline elements live inside the source object, so they are moved one by one; they
            // always fit, as an inline source holds at most N. Pointers to them do not carry over,
            // unlike those into a stolen heap block.
            std::uninitialized_move(other.begin(), other.end(), data_ptr);
            count = other.count;
            other.clear();
        }
        return *this;
    }

    void push_back(const T& value) {
        emplace_back(value);
    }
    void push_back(T&& value) {
        emplace_back(std::move(value));
    }

    /// The arguments may refer to an element of this vector: when it is full,
    /// the new element is built in the new storage before the old one goes.
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (count != cap) {
            T* slot = data_ptr + count;
            Construct(slot, std::forward<Args>(args)...);
            ++count;
            return *slot;
        }
        // With N = 4, a full vector of 4 grows to 4 + 2 + 1 = 7, then to 7 + 3 + 1 = 11. The + 1
        // guarantees progress at small sizes.
        const std::size_t new_cap = std::max<std::size_t>(std::size_t{count} + count / 2 + 1, N);
        T* fresh = Allocate(new_cap);
        T* slot = fresh + count;
        // Pointer, count and capacity are still unchanged here, so a throwing constructor only
        // costs the new block and leaves the vector as it was.
        try {
            Construct(slot, std::forward<Args>(args)...);
        } catch (...) {
            ::operator delete(static_cast<void*>(fresh), std::align_val_t{alignof(T)});
            throw;
        }
        Relocate(fresh);
        cap = static_cast<size_type>(new_cap);
        ++count;
        return *slot;
    }

    void pop_back() {
        // The vector must not be empty: an unsigned count of 0 would wrap around.
        --count;
        std::destroy_at(data_ptr + count);
    }

    /// Destroys the elements, keeps the storage.
    void clear() noexcept {
        std::destroy(begin(), end());
        count = 0;
    }

    /// Destroys the elements, frees a heap block and returns to the inline storage.
    void reset() noexcept {
        clear();
        if (!IsInline()) {
            ::operator delete(static_cast<void*>(data_ptr), std::align_val_t{alignof(T)});
            data_ptr = InlineData();
            cap = N;
        }
    }

    [[nodiscard]] size_type size() const noexcept {
        return count;
    }
    [[nodiscard]] size_type capacity() const noexcept {
        return cap;
    }
    [[nodiscard]] bool empty() const noexcept {
        return count == 0;
    }
    /// Whether the elements live in the inline storage.
    [[nodiscard]] bool IsInline() const noexcept {
        return data_ptr == InlineData();
    }

    T* data() noexcept {
        return data_ptr;
    }
    const T* data() const noexcept {
        return data_ptr;
    }
    T& operator[](std::size_t i) noexcept {
        return data_ptr[i];
    }
    const T& operator[](std::size_t i) const noexcept {
        return data_ptr[i];
    }
    T& front() noexcept {
        return data_ptr[0];
    }
    T& back() noexcept {
        return data_ptr[count - 1];
    }
    const T& back() const noexcept {
        return data_ptr[count - 1];
    }
    iterator begin() noexcept {
        return data_ptr;
    }
    iterator end() noexcept {
        return data_ptr + count;
    }
    const_iterator begin() const noexcept {
        return data_ptr;
    }
    const_iterator end() const noexcept {
        return data_ptr + count;
    }

private:
    T* InlineData() noexcept {
        return std::launder(reinterpret_cast<T*>(inline_storage));
    }
    const T* InlineData() const noexcept {
        return std::launder(reinterpret_cast<const T*>(inline_storage));
    }

    template <typename... Args>
    static void Construct(T* slot, Args&&... args) {
        // Parentheses are preferred, so an initializer_list constructor is not picked by accident;
        // braces serve types such as aggregates that parentheses cannot build.
        if constexpr (sizeof...(Args) == 0) {
            ::new (static_cast<void*>(slot)) T();
        } else if constexpr (std::is_constructible_v<T, Args...>) {
            ::new (static_cast<void*>(slot)) T(std::forward<Args>(args)...);
        } else {
            ::new (static_cast<void*>(slot)) T{std::forward<Args>(args)...};
        }
    }

    static T* Allocate(std::size_t new_cap) {
        return static_cast<T*>(::operator new(new_cap * sizeof(T), std::align_val_t{alignof(T)}));
    }

    /// Moves the elements into `fresh` and frees the old heap block.
    void Relocate(T* fresh) {
        if constexpr (std::is_trivially_copyable_v<T>) {
            if (count != 0) {
                std::memcpy(static_cast<void*>(fresh), static_cast<const void*>(data_ptr),
                            count * sizeof(T));
            }
        } else {
            std::uninitialized_move(begin(), end(), fresh);
            std::destroy(begin(), end());
        }
        // Must be tested before the pointer changes, because the inline buffer was never allocated
        // and must not be freed.
        if (!IsInline()) {
            ::operator delete(static_cast<void*>(data_ptr), std::align_val_t{alignof(T)});
        }
        data_ptr = fresh;
    }

    void Reallocate(std::size_t new_cap) {
        Relocate(Allocate(new_cap));
        cap = static_cast<size_type>(new_cap);
    }

    // Points into the object itself, so a bytewise copy of a SmallVector would refer to the old
    // object's buffer.
    T* data_ptr = InlineData();
    size_type count = 0;
    size_type cap = N;
    alignas(T) unsigned char inline_storage[N * sizeof(T)];
};

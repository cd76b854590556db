// A flat array that keeps free room on both ends, so an insert or erase moves
// only the shorter side: removing the first region is as cheap as removing the
// last. Grows by doubling; ensure_room reports a failed growth instead of
// throwing, so callers can refuse an operation before changing anything.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>

namespace dovo4::runtime::memory {

template <typename T>
class SortedArray {
 public:
  explicit SortedArray(std::size_t initial_capacity) {
    buffer_.resize(initial_capacity);
    head_ = initial_capacity / 2;
  }

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  T& operator[](std::size_t i) { return buffer_[head_ + i]; }
  const T& operator[](std::size_t i) const { return buffer_[head_ + i]; }
  const T* begin() const { return buffer_.data() + head_; }
  const T* end() const { return buffer_.data() + head_ + count_; }

  // Room for `more` further elements without growing; false when the memory
  // for it cannot be had. An eighth of the buffer is kept free, so that
  // re-centring (below) stays rare.
  bool ensure_room(std::size_t more) {
    const std::size_t capacity = buffer_.size();
    if (count_ + more <= capacity - capacity / 8) return true;
    try {
      std::size_t grown_capacity = std::max<std::size_t>(capacity, 16);
      while (count_ + more > grown_capacity - grown_capacity / 8) grown_capacity *= 2;
      std::vector<T> grown(grown_capacity);
      const std::size_t head = (grown_capacity - count_) / 2;
      std::copy(begin(), end(), grown.begin() + static_cast<std::ptrdiff_t>(head));
      buffer_.swap(grown);
      head_ = head;
      return true;
    } catch (const std::bad_alloc&) {
      // Without growth there may still be a free slot.
      return count_ + more <= capacity;
    }
  }

  // Inserts before position `pos`, moving the shorter side; the caller made
  // room with ensure_room.
  void insert(std::size_t pos, const T& value) {
    if (count_ == buffer_.size()) return;  // ensure_room was not called
    const std::size_t tail = count_ - pos;
    const bool move_head = pos < tail;
    if ((move_head && head_ == 0) || (!move_head && head_ + count_ == buffer_.size())) {
      recentre();
    }
    if (move_head && head_ > 0) {
      T* first = buffer_.data() + head_;
      std::move(first, first + pos, first - 1);
      --head_;
    } else if (head_ + count_ < buffer_.size()) {
      T* at = buffer_.data() + head_ + pos;
      std::move_backward(at, at + tail, at + tail + 1);
    } else {  // only the left side has room (a single free slot)
      T* first = buffer_.data() + head_;
      std::move(first, first + pos, first - 1);
      --head_;
    }
    ++count_;
    buffer_[head_ + pos] = value;
  }

  void erase(std::size_t first, std::size_t last) {
    const std::size_t removed = last - first;
    if (removed == 0) return;
    T* base = buffer_.data() + head_;
    if (first < count_ - last) {
      std::move_backward(base, base + first, base + last);
      head_ += removed;
    } else {
      std::move(base + last, base + count_, base + first);
    }
    count_ -= removed;
  }

  void clear() {
    count_ = 0;
    head_ = buffer_.size() / 2;
  }

 private:
  // Splits the free room evenly between both ends.
  void recentre() {
    const std::size_t head = (buffer_.size() - count_) / 2;
    if (head == head_) return;
    T* from = buffer_.data() + head_;
    T* to = buffer_.data() + head;
    if (head < head_) {
      std::move(from, from + count_, to);
    } else {
      std::move_backward(from, from + count_, to + count_);
    }
    head_ = head;
  }

  std::vector<T> buffer_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace dovo4::runtime::memory

// A fixed ring of bytes, oldest first: the upload buffer of the USB bridges
// (simulated and real). Not thread-safe; the owner guards it.
#ifndef PLAT_BYTE_RING_H
#define PLAT_BYTE_RING_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plat {

class ByteRing {
 public:
  void Reserve(size_t capacity) {  // empties it
    data_.assign(capacity, 0);
    head_ = size_ = 0;
  }
  void Clear() { head_ = size_ = 0; }
  size_t size() const { return size_; }
  size_t capacity() const { return data_.size(); }

  // Appends n bytes. When they do not fit, the oldest bytes make room in
  // pieces of `unit` bytes (a whole block, or 1); returns how many pieces went.
  // Data larger than the ring is refused (0 returned, nothing changed).
  uint64_t Push(const uint8_t* data, size_t n, size_t unit) {
    const size_t cap = data_.size();
    if (n > cap || n == 0) return 0;
    uint64_t dropped = 0;
    while (size_ + n > cap) {
      const size_t drop = std::min(size_, std::max<size_t>(unit, 1));
      head_ = (head_ + drop) % cap;
      size_ -= drop;
      ++dropped;
    }
    const size_t tail = (head_ + size_) % cap;
    const size_t first = std::min(n, cap - tail);
    std::memcpy(data_.data() + tail, data, first);
    std::memcpy(data_.data(), data + first, n - first);
    size_ += n;
    return dropped;
  }
  // Takes up to n bytes, oldest first; returns how many.
  size_t Pop(uint8_t* out, size_t n) {
    n = std::min(n, size_);
    if (n == 0) return 0;
    const size_t first = std::min(n, data_.size() - head_);
    std::memcpy(out, data_.data() + head_, first);
    std::memcpy(out + first, data_.data(), n - first);
    head_ = (head_ + n) % data_.size();
    size_ -= n;
    return n;
  }

 private:
  std::vector<uint8_t> data_;
  size_t head_ = 0, size_ = 0;
};

}  // namespace plat

#endif

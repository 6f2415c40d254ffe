#pragma once
// The byte layouts of the fuzz targets' inputs: little-endian fields read
// from the front, the rest of the input as the last one. A reader past the
// end gives zeros and turns `ok()` off, so a short input is a short read,
// never an out-of-bounds one; the seed generator writes the same fields with
// `InputWriter`.

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/buffer/byte_buffer.hpp>

namespace tarnel::fuzz {

class InputReader {
 public:
  explicit InputReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }

  template <class T>
  T next() {
    T value{};
    const std::span<const uint8_t> raw = take(sizeof(T));
    if (raw.size() == sizeof(T)) std::memcpy(&value, raw.data(), sizeof(T));
    return value;
  }

  // The next `n` bytes; fewer (and not ok) when the input ends first.
  std::span<const uint8_t> take(size_t n) {
    if (n > bytes_.size() - pos_) {
      ok_ = false;
      n = bytes_.size() - pos_;
    }
    const std::span<const uint8_t> out = bytes_.subspan(pos_, n);
    pos_ += n;
    return out;
  }

  // Whatever is left.
  std::span<const uint8_t> rest() { return take(bytes_.size() - pos_); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

class InputWriter {
 public:
  template <class T>
  InputWriter& put(T value) {
    const auto* raw = reinterpret_cast<const uint8_t*>(&value);
    bytes_.insert(bytes_.end(), raw, raw + sizeof(T));
    return *this;
  }
  InputWriter& append(std::span<const uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// A copy on a 64-byte boundary: readers see input as they would see a
// freshly read segment.
inline ByteBuffer aligned_copy(std::span<const uint8_t> bytes) {
  return BufferMut<uint8_t>::copy_from_aligned(bytes, Alignment(64)).freeze();
}

}  // namespace tarnel::fuzz

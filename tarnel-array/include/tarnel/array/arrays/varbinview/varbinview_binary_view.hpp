#pragma once
// `BinaryView`: the 16-byte description of one value of a view array, laid
// out as Arrow's binary-view element (all integers little-endian):
//   bytes 0-3   length (u32)
//   length <= 12: bytes 4-15 hold the value, zero beyond its end
//   length >= 13: bytes 4-7 the first four value bytes, 8-11 the data buffer
//                 index (u32), 12-15 the offset in that buffer (u32)
// The empty value is sixteen zero bytes.

#include <cstdint>
#include <cstring>
#include <span>

#include "tarnel/buffer/buffer.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

struct alignas(16) BinaryView {
  // The longest value kept inside its view.
  static constexpr uint32_t MAX_INLINED_SIZE = 12;

  uint8_t bytes[16] = {};

  // The view of `value`; the buffer index and offset only matter for values
  // longer than 12 bytes. Stops when the value is longer than u32 allows.
  static BinaryView make_view(std::span<const uint8_t> value, uint32_t buffer_index, uint32_t offset);
  // A reference view of a value of `len` (> 12) bytes whose first four bytes are `prefix`.
  static BinaryView make_ref(uint32_t len, const uint8_t* prefix, uint32_t buffer_index, uint32_t offset) {
    BinaryView v;
    std::memcpy(v.bytes, &len, 4);
    std::memcpy(v.bytes + 4, prefix, 4);
    std::memcpy(v.bytes + 8, &buffer_index, 4);
    std::memcpy(v.bytes + 12, &offset, 4);
    return v;
  }
  static BinaryView empty() { return BinaryView(); }

  uint32_t len() const { return load(0); }
  bool is_inlined() const { return len() <= MAX_INLINED_SIZE; }
  // Inlined views: the value bytes.
  std::span<const uint8_t> inlined() const { return {bytes + 4, len()}; }
  // Reference views: first four value bytes, data buffer index, offset in it.
  const uint8_t* prefix() const { return bytes + 4; }
  uint32_t buffer_index() const { return load(8); }
  uint32_t offset() const { return load(12); }

  // This reference view pointing elsewhere (same length and prefix).
  BinaryView with_location(uint32_t buffer_index, uint32_t offset) const {
    return make_ref(len(), prefix(), buffer_index, offset);
  }

  bool is_empty_view() const {
    static constexpr uint8_t zero[16] = {};
    return std::memcmp(bytes, zero, 16) == 0;
  }
  friend bool operator==(const BinaryView& a, const BinaryView& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }

  // Inlined { size: 3, data: [..] } or Ref { size: 20, prefix: [..], buffer_index: 0, offset: 4 }.
  void fmt_debug(DebugWriter& w) const;

 private:
  uint32_t load(size_t at) const {
    uint32_t v;
    std::memcpy(&v, bytes + at, 4);
    return v;
  }
};

static_assert(sizeof(BinaryView) == 16 && alignof(BinaryView) == 16);

TN_BUFFER_ELEMENT_NAME(BinaryView, "BinaryView")

}  // namespace tarnel

#pragma once
// Writes wire-format values into a region sized in advance with
// `encoded_len`. Writing past the region means a length computation is wrong,
// which is a bug of ours, so it stops the program.

#include <cstdint>
#include <cstring>
#include <span>

#include "tarnel/error/error.hpp"
#include "tarnel/proto/wire.hpp"

namespace tarnel::proto {

class Writer {
 public:
  explicit Writer(std::span<uint8_t> out) : pos_(out.data()), end_(out.data() + out.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }

  void put_varint(uint64_t value) {
    reserve(varint_len(value));
    while (value >= 0x80) {
      *pos_++ = static_cast<uint8_t>(value | 0x80);
      value >>= 7;
    }
    *pos_++ = static_cast<uint8_t>(value);
  }

  void put_key(uint32_t number, WireType wire_type) { put_varint(make_key(number, wire_type)); }

  void put_fixed32(uint32_t value) {
    reserve(4);
    for (int i = 0; i < 4; ++i) *pos_++ = static_cast<uint8_t>(value >> (8 * i));
  }

  void put_fixed64(uint64_t value) {
    reserve(8);
    for (int i = 0; i < 8; ++i) *pos_++ = static_cast<uint8_t>(value >> (8 * i));
  }

  void put_bytes(std::span<const uint8_t> bytes) {
    reserve(bytes.size());
    if (!bytes.empty()) std::memcpy(pos_, bytes.data(), bytes.size());
    pos_ += bytes.size();
  }

 private:
  void reserve(size_t n) const { TN_ASSERT(n <= remaining(), "encoded_len covers every byte that encode_raw writes"); }

  uint8_t* pos_;
  uint8_t* end_;
};

}  // namespace tarnel::proto

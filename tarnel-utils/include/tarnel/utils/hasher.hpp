#pragma once
// A streaming hasher: records feed it their parts in a fixed order (equal
// values feed equal sequences), then `finish` mixes the state into 64 bits.
// Not cryptographic; meant for hash maps and deduplication.

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace tarnel {

class Hasher {
 public:
  explicit Hasher(uint64_t seed = 0) noexcept : state_(seed ^ 0x9e3779b97f4a7c15ULL) {}

  void write_u8(uint8_t v) noexcept { mix(v); }
  void write_i8(int8_t v) noexcept { mix(static_cast<uint8_t>(v)); }
  void write_u16(uint16_t v) noexcept { mix(v); }
  void write_u32(uint32_t v) noexcept { mix(v); }
  void write_u64(uint64_t v) noexcept { mix(v); }
  void write_i64(int64_t v) noexcept { mix(static_cast<uint64_t>(v)); }
  void write_usize(uint64_t v) noexcept { mix(v); }
  void write_isize(int64_t v) noexcept { mix(static_cast<uint64_t>(v)); }
  void write_u128(unsigned __int128 v) noexcept {
    mix(static_cast<uint64_t>(v));
    mix(static_cast<uint64_t>(v >> 64));
  }
  void write_i128(__int128 v) noexcept { write_u128(static_cast<unsigned __int128>(v)); }
  // The length of a sequence that follows, so that [a, b] and [ab] differ.
  void write_length_prefix(uint64_t n) noexcept { mix(n); }
  void write_bytes(std::span<const uint8_t> bytes) noexcept {
    const uint8_t* p = bytes.data();
    size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      mix(word);
    }
    uint64_t tail = 0;
    if (n != 0) std::memcpy(&tail, p, n);
    mix(tail ^ (uint64_t{n} << 56));
  }
  // A string with its length, then a terminator byte as a separator.
  void write_str(std::string_view s) noexcept {
    write_bytes({reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    mix(0xff);
  }

  uint64_t finish() const noexcept {
    uint64_t x = state_;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return x;
  }

 private:
  void mix(uint64_t v) noexcept {
    // Multiply-rotate mixing of each word into the state.
    state_ = std::rotl((state_ ^ v) * 0x9fb21c651e98df25ULL, 29);
  }
  uint64_t state_;
};

}  // namespace tarnel

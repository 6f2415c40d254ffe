#pragma once
// The protocol-buffer wire format: wire types, keys, varint sizes and zig-zag.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnel::proto {

enum class WireType : uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// The name that decode errors use for a wire type ("Varint", "LengthDelimited", ...).
std::string_view wire_type_name(WireType wire_type);

// Every top-level decode starts with this many levels of nested messages and groups.
inline constexpr uint32_t kRecursionLimit = 100;

// Bytes of a base-128 varint: one per started group of 7 bits, at least one.
constexpr size_t varint_len(uint64_t value) { return static_cast<size_t>((std::bit_width(value | 1) + 6) / 7); }

constexpr uint64_t make_key(uint32_t number, WireType wire_type) {
  return (uint64_t{number} << 3) | static_cast<uint64_t>(wire_type);
}

constexpr size_t key_len(uint32_t number) { return varint_len(make_key(number, WireType::Varint)); }

// int32 and enumeration values travel sign-extended to 64 bits.
constexpr uint64_t sign_extend(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

constexpr uint64_t zigzag_encode(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}

constexpr int64_t zigzag_decode(uint64_t value) {
  return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

}  // namespace tarnel::proto

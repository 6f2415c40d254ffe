/*
 * Reads wire-format primitives by advancing one position through a bounded byte range, and skips
 * fields that a message does not declare. Fixed-width and length-prefixed reads compare sizes with
 * the remaining bytes before moving, while varints check for the end at each byte. A failed read
 * can leave the position partway through a value, so errors go straight up to the caller.
 */
#include "tarnel/proto/reader.hpp"

#include <fmt/format.h>

namespace tarnel::proto {

// Groups of 7 bits arrive lowest first: AC 02 gives 0x2C + (2 << 7) = 300. Input that ends early
// and a tenth byte that still continues both fail, and `value` is then left unchanged.
DecodeStatus Reader::read_varint(uint64_t& value) {
  uint64_t result = 0;
  for (int i = 0; i < 10 && pos_ != end_; ++i) {
    const uint8_t byte = *pos_++;
    result |= uint64_t{byte & 0x7fu} << (7 * i);
    if (byte < 0x80) {
      // The tenth byte holds the 64th bit only.
      if (i == 9 && byte > 1) return DecodeError("invalid varint");
      value = result;
      return {};
    }
  }
  return DecodeError("invalid varint");
}

DecodeStatus Reader::read_key(uint32_t& number, WireType& wire_type) {
  uint64_t key;
  TN_TRY(read_varint(key));
  // This bound keeps the field number within 29 bits, so the narrowing cast below loses nothing.
  // Key 0x12, for example, splits into number 2 and wire type 2.
  if (key > UINT32_MAX) return DecodeError(fmt::format("invalid key value: {}", key));
  const uint64_t wire = key & 7;
  if (wire > 5) return DecodeError(fmt::format("invalid wire type value: {}", wire));
  if (key >> 3 == 0) return DecodeError("invalid tag value: 0");
  number = static_cast<uint32_t>(key >> 3);
  wire_type = static_cast<WireType>(wire);
  return {};
}

DecodeStatus Reader::read_fixed32(uint32_t& value) {
  if (remaining() < 4) return DecodeError("buffer underflow");
  value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{*pos_++} << (8 * i);
  return {};
}

DecodeStatus Reader::read_fixed64(uint64_t& value) {
  if (remaining() < 8) return DecodeError("buffer underflow");
  value = 0;
  for (int i = 0; i < 8; ++i) value |= uint64_t{*pos_++} << (8 * i);
  return {};
}

DecodeStatus Reader::read_length_delimited(std::span<const uint8_t>& bytes) {
  uint64_t len;
  TN_TRY(read_varint(len));
  // The full 64-bit length is compared before the cast and the pointer step, so an oversized
  // length cannot wrap or move past the end. The resulting span views the input and is valid only
  // while that buffer lives.
  if (len > remaining()) return DecodeError("buffer underflow");
  bytes = {pos_, static_cast<size_t>(len)};
  pos_ += len;
  return {};
}

DecodeStatus Reader::skip(uint64_t n) {
  if (n > remaining()) return DecodeError("buffer underflow");
  pos_ += n;
  return {};
}

DecodeStatus Reader::skip_field(uint32_t number, WireType wire_type, uint32_t budget) {
  TN_TRY(check_budget(budget));
  switch (wire_type) {
    case WireType::Varint: {
      uint64_t ignored;
      return read_varint(ignored);
    }
    case WireType::SixtyFourBit:
      return skip(8);
    case WireType::ThirtyTwoBit:
      return skip(4);
    case WireType::LengthDelimited: {
      uint64_t len;
      TN_TRY(read_varint(len));
      return skip(len);
    }
    // A group has no length, so its fields are skipped one by one until an end key with the same
    // number. Each inner field gets one unit less of budget, which bounds the recursion: at budget
    // 1 an empty group passes, but one with a field inside fails.
    case WireType::StartGroup:
      for (;;) {
        uint32_t inner_number;
        WireType inner_wire_type;
        TN_TRY(read_key(inner_number, inner_wire_type));
        if (inner_wire_type == WireType::EndGroup) {
          if (inner_number != number) return DecodeError("unexpected end group tag");
          return {};
        }
        TN_TRY(skip_field(inner_number, inner_wire_type, budget - 1));
      }
    case WireType::EndGroup:
      return DecodeError("unexpected end group tag");
  }
  return {};
}

DecodeStatus check_wire_type(WireType expected, WireType actual) {
  if (expected != actual)
    return DecodeError(
        fmt::format("invalid wire type: {} (expected {})", wire_type_name(actual), wire_type_name(expected)));
  return {};
}

}  // namespace tarnel::proto

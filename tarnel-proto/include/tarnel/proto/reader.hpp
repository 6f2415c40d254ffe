#pragma once
// Reads wire-format values from a byte string. Nested messages share the
// reader and only remember where they must end: a field that runs past that
// end is caught after it is read ("delimited length exceeded"), as the wire
// format's reference decoders do.

#include <cstdint>
#include <span>

#include "tarnel/error/error.hpp"
#include "tarnel/proto/decode_error.hpp"
#include "tarnel/proto/wire.hpp"

namespace tarnel::proto {

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : pos_(bytes.data()), end_(bytes.data() + bytes.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - pos_); }
  bool at_end() const { return pos_ == end_; }

  DecodeStatus read_varint(uint64_t& value);
  // A key: field number and wire type.
  DecodeStatus read_key(uint32_t& number, WireType& wire_type);
  DecodeStatus read_fixed32(uint32_t& value);
  DecodeStatus read_fixed64(uint64_t& value);
  // A length prefix followed by that many bytes, which `bytes` then views.
  DecodeStatus read_length_delimited(std::span<const uint8_t>& bytes);

  // Skips a field that the message does not declare.
  DecodeStatus skip_field(uint32_t number, WireType wire_type, uint32_t budget);

  // Reads a length prefix, then calls `step(*this)` until the position reaches
  // the announced end; a step that ends beyond it fails the whole run.
  template <class Step>
  DecodeStatus read_delimited(Step&& step) {
    uint64_t len;
    TN_TRY(read_varint(len));
    if (len > remaining()) return DecodeError("buffer underflow");
    const uint8_t* limit = pos_ + len;
    while (pos_ < limit) TN_TRY(step(*this));
    if (pos_ != limit) return DecodeError("delimited length exceeded");
    return {};
  }

 private:
  DecodeStatus skip(uint64_t n);

  const uint8_t* pos_;
  const uint8_t* end_;
};

// Nested messages and groups each take one unit of the budget.
inline DecodeStatus check_budget(uint32_t budget) {
  if (budget == 0) return DecodeError("recursion limit reached");
  return {};
}

// A declared field must arrive with its declared wire type.
DecodeStatus check_wire_type(WireType expected, WireType actual);

}  // namespace tarnel::proto

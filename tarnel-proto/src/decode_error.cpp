/*
 * Builds the text of a decode failure: a path of message and field names in front of the
 * description. The plain string and the library error both take their wording from that one text.
 */
#include "tarnel/proto/decode_error.hpp"

#include "tarnel/proto/wire.hpp"

namespace tarnel::proto {

std::string_view wire_type_name(WireType wire_type) {
  switch (wire_type) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  return "?";
}

// Frames print in stored order: (Scalar, value) then (ScalarValue, kind) before "buffer underflow"
// gives "Scalar.value: ScalarValue.kind: buffer underflow".
std::string DecodeError::detail() const {
  std::string out;
  for (const Frame& frame : stack_) {
    out += frame.message;
    out += '.';
    out += frame.field;
    out += ": ";
  }
  out += description_;
  return out;
}

std::string DecodeError::to_string() const { return "failed to decode Protobuf message: " + detail(); }

TarnelError DecodeError::to_tarnel_error() const { return TarnelError::from_protobuf_decode(detail()); }

}  // namespace tarnel::proto

/*
 * Turns the options of aggregate functions into display text and into bytes, and back from bytes.
 * The numerical options travel as a protobuf message, the bounded ones as a plain 8-byte
 * little-endian integer. Each decoder must accept what its serialize writes, so the two have to
 * change together.
 */
#include "tarnel/array/aggregate_fn/options.hpp"

#include <fmt/format.h>

#include "tarnel/proto/schema.hpp"

namespace tarnel {

namespace aggregate_fn_detail {

struct NumericalAggregateOptsProto {
  bool skip_nans = false;
  TARNEL_PROTO_MESSAGE(NumericalAggregateOptsProto);
};

// The field number and type form the encoded layout; changing either would make existing bytes
// decode differently. A message without the field yields false, the default in the struct above.
constexpr auto kNumericalSchema = proto::message_schema<NumericalAggregateOptsProto>(
    "NumericalAggregateOpts",
    proto::implicit_field<proto::codec::Bool>(1, "skip_nans", &NumericalAggregateOptsProto::skip_nans));

}  // namespace aggregate_fn_detail

using aggregate_fn_detail::NumericalAggregateOptsProto;

namespace aggregate_fn_detail {
TARNEL_PROTO_DEFINE_MESSAGE(NumericalAggregateOptsProto, kNumericalSchema)
}  // namespace aggregate_fn_detail

void NumericalAggregateOpts::fmt_display(std::string& out) const {
  // Only false is shown; true leaves the text untouched.
  if (!skip_nans) out += "skip_nans=false";
}

void NumericalAggregateOpts::fmt_debug(DebugWriter& w) const {
  w.record("NumericalAggregateOpts").field("skip_nans", skip_nans).finish();
}

std::vector<uint8_t> NumericalAggregateOpts::serialize() const {
  const NumericalAggregateOptsProto message{skip_nans};
  // The writer fills a buffer that is already sized, so encoded_len has to agree with what
  // encode_raw writes.
  std::vector<uint8_t> out(message.encoded_len());
  proto::Writer writer(out);
  message.encode_raw(writer);
  return out;
}

TarnelResult<NumericalAggregateOpts> NumericalAggregateOpts::decode(std::span<const uint8_t> bytes) {
  TN_ASSIGN_OR_RETURN(NumericalAggregateOptsProto message, NumericalAggregateOptsProto::decode(bytes).into_result());
  return NumericalAggregateOpts{message.skip_nans};
}

void IsSortedOptions::fmt_display(std::string& out) const { out += strict ? "strict=true" : "strict=false"; }

template <class Tag>
std::vector<uint8_t> BoundedOptions<Tag>::serialize() const {
  std::vector<uint8_t> out(8);
  // Lowest byte first, whatever the host's byte order: 300 is 0x012C, so out starts with 0x2C,
  // 0x01 and the other six bytes are 0.
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(max_bytes >> (8 * i));
  return out;
}

template <class Tag>
TarnelResult<BoundedOptions<Tag>> BoundedOptions<Tag>::from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() != 8) {
    return TarnelError::other(fmt::format("{} options expected {} bytes, got {}", Tag::label, 8, bytes.size()));
  }
  uint64_t value = 0;
  // Each byte is widened before the shift, since shifts of up to 56 bits do not fit an int.
  for (size_t i = 0; i < 8; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  if (value == 0) return TarnelError::other(fmt::format("{} requires max_bytes > 0", Tag::label));
  return BoundedOptions{value};
}

// The members are defined in this source file, so each tag used elsewhere needs its instantiation
// here to link.
template struct BoundedOptions<aggregate_fn_detail::BoundedMinTag>;
template struct BoundedOptions<aggregate_fn_detail::BoundedMaxTag>;

}  // namespace tarnel

/*
 * Turns scalar values into protobuf messages by walking the value and choosing one message arm for
 * each kind. Tuples recurse through the optional form so that null elements survive, and variants
 * recurse through the form that also writes a type. A bare value message carries no type, so
 * whoever reads it must supply one, whereas a scalar message holds both.
 */
#include <cstring>

#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel {
namespace {

namespace pb = proto;

pb::ScalarValueProto with(pb::ScalarValueProto::Kind kind) { return pb::ScalarValueProto{.kind = std::move(kind)}; }

pb::ScalarValueProto primitive_to_proto(PValue value) {
  // Integers widen to 64 bits by signedness, so a U8 of 7 is written as Uint64Value 7 and its
  // width is recovered from the type on reading. The float cases come first because the final
  // branch takes whatever is left as signed. Halves travel as bits: 1.0 is 0x3C00.
  return value.visit([]<class T>(T v) -> pb::ScalarValueProto {
    if constexpr (std::is_same_v<T, f16>) {
      return with(pb::F16Value{v.to_bits()});
    } else if constexpr (std::is_same_v<T, float>) {
      return with(pb::F32Value{v});
    } else if constexpr (std::is_same_v<T, double>) {
      return with(pb::F64Value{v});
    } else if constexpr (std::is_unsigned_v<T>) {
      return with(pb::Uint64Value{v});
    } else {
      return with(pb::Int64Value{v});
    }
  });
}

// Two's complement, little-endian, in the value's own storage width.
pb::ScalarValueProto decimal_to_proto(const DecimalValue& value) {
  // Widening to 256 bits keeps the sign, and the low bytes come first, so cutting to `width` loses
  // nothing. An I16 of -2 gives FE FF followed by FF bytes, and the first two are kept. The reader
  // finds the width again from that length.
  const auto bytes = value.to_i256().to_le_bytes();
  const size_t width = decimal_type_byte_width(value.decimal_type());
  return with(pb::BytesValue{std::vector<uint8_t>(bytes.begin(), bytes.begin() + width)});
}

}  // namespace

pb::ScalarValueProto scalar_value_to_proto(const ScalarValue& value) {
  switch (value.kind()) {
    case ScalarValue::Kind::Bool:
      return with(pb::BoolValue{value.as_bool()});
    case ScalarValue::Kind::Primitive:
      return primitive_to_proto(value.as_primitive());
    case ScalarValue::Kind::Decimal:
      return decimal_to_proto(value.as_decimal());
    case ScalarValue::Kind::Utf8:
      return with(pb::StringValue{std::string(value.as_utf8().as_str())});
    case ScalarValue::Kind::Binary: {
      const ByteBuffer& bytes = value.as_binary();
      return with(pb::BytesValue{std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    case ScalarValue::Kind::Tuple: {
      pb::ListValue list;
      list.values.reserve(value.as_tuple().size());
      for (const std::optional<ScalarValue>& element : value.as_tuple()) {
        list.values.push_back(scalar_value_option_to_proto(element));
      }
      return with(std::move(list));
    }
    case ScalarValue::Kind::Variant:
      return with(pb::VariantValue(scalar_to_proto(value.as_variant())));
  }
  // Each case above returns, so this is reached just for a kind outside the list.
  tarnel_panic(TarnelError::other("unknown ScalarValue variant"));
}

pb::ScalarValueProto scalar_value_option_to_proto(const std::optional<ScalarValue>& value) {
  // Null is written as an explicit arm, since a message with no kind is rejected on reading.
  if (!value) return with(pb::NullValue{0});
  return scalar_value_to_proto(*value);
}

pb::ScalarProto scalar_to_proto(const Scalar& scalar) {
  return pb::ScalarProto{
      .dtype = tarnel_expect(scalar.dtype().to_proto(), "Failed to convert DType to proto"),
      .value = scalar_value_option_to_proto(scalar.value()),
  };
}

ByteBuffer scalar_value_to_proto_bytes(const ScalarValue& value) {
  return ByteBuffer::from_vec(pb::encode_to_vec(scalar_value_to_proto(value)));
}

}  // namespace tarnel

// Reading scalar values: the supplied type gives each arm its meaning. The
// checks here are those the arm needs to build a value at all; whether the
// value suits the type as a whole is left to scalar validation.

#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {
namespace {

namespace pb = proto;
using Value = std::optional<ScalarValue>;

// Problems in matching a message to its type are reported as serialization errors. TarnelError
// converts to TarnelResult, so the readers below can return this directly.
TarnelError serde(std::string message) { return TarnelError::serialization(std::move(message)); }

// The native value of `v` as integer type T, when it lies in T's range.
template <class T, class V>
std::optional<ScalarValue> in_range(V v) {
  // std::in_range compares by mathematical value whatever the signedness, so -1 is outside
  // uint64_t, and 200 is outside int8_t but inside uint8_t. The test has to come before the cast,
  // which would wrap 300 to 44 for a uint8_t.
  if (!std::in_range<T>(v)) return std::nullopt;
  return ScalarValue::primitive(PValue(static_cast<T>(v)));
}

// Any integer ptype is accepted, signed or unsigned: 7 reads into a U8 as well as into an I32. The
// value built carries the ptype of the dtype, not the 64-bit width of the message.
TarnelResult<Value> from_int64(int64_t v, const DType& dtype) {
  if (!dtype.is_primitive()) return serde(fmt::format("expected Primitive dtype for Int64Value, got {}", dtype));
  const PType ptype = dtype.as_ptype();
  // Floats are turned away before the dispatch below, which instantiates the range check for
  // integer types.
  if (ptype_is_float(ptype)) {
    return serde(fmt::format("expected signed integer ptype for serialized Int64Value, got float {}", ptype));
  }
  // u64 takes only what an i64 holds too: a writer puts larger values in Uint64Value.
  std::optional<ScalarValue> value =
      match_each_integer_ptype(ptype, [&]<class T>() { return in_range<T>(v); });
  if (!value) return serde(fmt::format("Int64 value {} out of range for dtype {}", v, dtype));
  return Value(std::move(value));
}

TarnelResult<Value> from_uint64(uint64_t v, const DType& dtype) {
  if (!dtype.is_primitive()) return serde(fmt::format("expected Primitive dtype for Uint64Value, got {}", dtype));
  const PType ptype = dtype.as_ptype();
  // F16 is left out of this test because it has a branch of its own below.
  if (ptype == PType::F32 || ptype == PType::F64) {
    return serde(fmt::format("expected unsigned integer ptype for serialized Uint64Value, got {}", ptype));
  }
  std::optional<ScalarValue> value;
  // Here the integer is raw bits, not a number to convert: 15360 (0x3C00) becomes the half 1.0. A
  // pattern such as 65536 leaves `value` empty and ends in the shared range error.
  if (ptype == PType::F16) {
    // The half-precision bit pattern.
    if (v <= std::numeric_limits<uint16_t>::max()) {
      value = ScalarValue::primitive(PValue(f16::from_bits(static_cast<uint16_t>(v))));
    }
  } else {
    value = match_each_integer_ptype(ptype, [&]<class T>() { return in_range<T>(v); });
  }
  if (!value) return serde(fmt::format("Uint64 value {} out of range for dtype {}", v, dtype));
  return Value(std::move(value));
}

// The ptype must match exactly, with no widening or narrowing: an F32Value is refused for an F64
// type. `arm` is used just for the error text.
template <class T>
TarnelResult<Value> from_float(T v, const DType& dtype, PType expected, std::string_view arm) {
  if (!dtype.is_primitive() || dtype.as_ptype() != expected) {
    return serde(fmt::format("expected {} dtype for {}, got {}", ptype_debug_name(expected), arm, dtype));
  }
  return Value(ScalarValue::primitive(PValue(v)));
}

// Accepts the same bit pattern as the F16 branch of from_uint64, so a half can arrive in either
// arm. The bound is checked before narrowing, since the cast would turn 65537 into the pattern 1.
TarnelResult<Value> from_f16(uint64_t bits, const DType& dtype) {
  if (!dtype.is_primitive() || dtype.as_ptype() != PType::F16) {
    return serde(fmt::format("expected F16 dtype for F16Value, got {}", dtype));
  }
  if (bits > std::numeric_limits<uint16_t>::max()) {
    return serde(fmt::format("f16 bitwise representation has more than 16 bits: {}", bits));
  }
  return Value(ScalarValue::primitive(PValue(f16::from_bits(static_cast<uint16_t>(bits)))));
}

// The target type decides how the text is held: as checked UTF-8 for Utf8, or as plain bytes with
// no UTF-8 check for Binary. An invalid sequence fails the Utf8 branch with the error from
// try_from_slice.
TarnelResult<Value> from_string(const std::string& text, const DType& dtype) {
  if (dtype.is_utf8()) {
    // Messages built in memory skip the decoder's UTF-8 check.
    TN_ASSIGN_OR_RETURN(BufferString string, BufferString::try_from_slice(std::string_view(text)));
    return Value(ScalarValue::utf8(std::move(string)));
  }
  if (dtype.is_binary()) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    return Value(ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(bytes, text.size()))));
  }
  return serde(fmt::format("expected Utf8 or Binary dtype for StringValue, got {}", dtype));
}

// Two's complement, little-endian, in the width its length names, whatever
// width the type's precision would pick.
TarnelResult<Value> decimal_from_bytes(const std::vector<uint8_t>& bytes) {
  // The widths differ, so at most one can equal the byte count. Three bytes, or none, match no
  // width and give the error below.
  std::optional<DecimalType> width;
  for (DecimalType w : {DecimalType::I8, DecimalType::I16, DecimalType::I32, DecimalType::I64, DecimalType::I128,
                        DecimalType::I256}) {
    if (decimal_type_byte_width(w) == bytes.size()) width = w;
  }
  if (!width) return serde(fmt::format("invalid decimal byte length: {}", bytes.size()));
  DecimalValue value = match_each_decimal_type(*width, [&]<class T>() -> DecimalValue {
    if constexpr (std::is_same_v<T, i256>) {
      return i256::from_le_bytes(bytes.data());
    } else {
      // Copying into a local avoids reading the byte vector through a pointer of another type. The
      // two bytes 39 30, for example, select I16 and read as 0x3039, which is 12345.
      T native;
      std::memcpy(&native, bytes.data(), sizeof native);
      return native;
    }
  });
  // The number is not compared with the type's precision here; that happens when Scalar::try_new
  // checks the value.
  return Value(ScalarValue::decimal(value));
}

// The same bytes mean different things by type: 41 42 is the text "AB" for Utf8, two raw bytes for
// Binary, and the I16 number 0x4241 (16961) for a decimal.
TarnelResult<Value> from_bytes(const std::vector<uint8_t>& bytes, const DType& dtype) {
  if (dtype.is_decimal()) return decimal_from_bytes(bytes);
  if (dtype.is_utf8()) {
    TN_ASSIGN_OR_RETURN(BufferString string, BufferString::try_from_slice(std::span<const uint8_t>(bytes)));
    return Value(ScalarValue::utf8(std::move(string)));
  }
  if (dtype.is_binary()) return Value(ScalarValue::binary(ByteBuffer::copy_from(std::span<const uint8_t>(bytes))));
  return serde(fmt::format("expected Utf8, Binary, or Decimal dtype for BytesValue, got {}", dtype));
}

// Each element goes back through scalar_value_from_proto with its own type, so nesting in the
// message becomes recursion here. A null element is kept as an empty optional in the tuple, and
// the first element that fails ends the whole read.
TarnelResult<Value> from_list(const pb::ListValue& list, const DType& dtype, const TarnelSession& session) {
  // Lists, fixed-size lists and structs are all written as list values.
  ScalarValue::Tuple elements;
  elements.reserve(list.values.size());
  if (dtype.is_list() || dtype.is_fixed_size_list()) {
    // A plain list takes any number of elements, while a fixed-size list has its length in the
    // type and is refused before an element is read.
    if (dtype.is_fixed_size_list() && list.values.size() != dtype.list_size()) {
      return serde(fmt::format("expected {} elements for {}, got {}", dtype.list_size(), dtype, list.values.size()));
    }
    for (const pb::ScalarValueProto& element : list.values) {
      TN_ASSIGN_OR_RETURN(Value value, scalar_value_from_proto(element, dtype.element_type(), session));
      elements.push_back(std::move(value));
    }
    return Value(ScalarValue::tuple(std::move(elements)));
  }
  if (dtype.is_struct()) {
    const StructFields& fields = dtype.as_struct_fields();
    // The loop below indexes the message by field position, so the counts must agree before it
    // starts.
    if (list.values.size() != fields.size()) {
      return serde(fmt::format("expected {} fields for {}, got {}", fields.size(), dtype, list.values.size()));
    }
    for (size_t i = 0; i < fields.size(); ++i) {
      // A field's type is obtained as a result that may fail, and that failure is passed on to the
      // caller.
      TN_ASSIGN_OR_RETURN(DType field, fields.dtypes()[i].value());
      TN_ASSIGN_OR_RETURN(Value value, scalar_value_from_proto(list.values[i], field, session));
      elements.push_back(std::move(value));
    }
    return Value(ScalarValue::tuple(std::move(elements)));
  }
  return serde(fmt::format("expected List dtype for ListValue, got {}", dtype));
}

TarnelResult<Value> from_variant(const pb::VariantValue& nested, const DType& dtype, const TarnelSession& session) {
  if (!dtype.is_variant()) return serde(fmt::format("expected non-Variant scalar proto for dtype {}", dtype));
  static const pb::ScalarProto kEmpty{};
  // An absent nested message is read as an empty one, so it ends in scalar_from_proto's "Scalar
  // missing dtype" error instead of a null dereference. The nested scalar brings its own type and
  // is checked against it there.
  TN_ASSIGN_OR_RETURN(Scalar scalar, scalar_from_proto(nested ? *nested : kEmpty, session));
  return Value(ScalarValue::variant(std::move(scalar)));
}

}  // namespace

// There are three outcomes: an error, an empty optional for null, or a value. Null is accepted
// whatever the type's nullability, so a caller who needs that rule kept must pass the result to
// Scalar::try_new.
TarnelResult<std::optional<ScalarValue>> scalar_value_from_proto(const pb::ScalarValueProto& message,
                                                                 const DType& dtype, const TarnelSession& session) {
  // An unset kind is an error and not a null, which has an arm of its own.
  if (!message.kind) return serde("Scalar value missing kind");
  // An extension's values are its storage type's.
  const DType* checked = &dtype;
  while (checked->is_extension()) checked = &checked->as_extension()->storage_dtype();
  // The loop above also unwraps an extension stored as another extension. Errors raised below
  // therefore name the storage type, not the extension.
  const DType& type = *checked;

  return std::visit(
      [&](const auto& arm) -> TarnelResult<Value> {
        using A = std::decay_t<decltype(arm)>;
        if constexpr (std::is_same_v<A, pb::NullValue>) {
          return Value();
        } else if constexpr (std::is_same_v<A, pb::BoolValue>) {
          if (!type.is_boolean()) return serde(fmt::format("expected Bool dtype for BoolValue, got {}", type));
          return Value(ScalarValue::boolean(arm.value));
        } else if constexpr (std::is_same_v<A, pb::Int64Value>) {
          return from_int64(arm.value, type);
        } else if constexpr (std::is_same_v<A, pb::Uint64Value>) {
          return from_uint64(arm.value, type);
        } else if constexpr (std::is_same_v<A, pb::F32Value>) {
          return from_float(arm.value, type, PType::F32, "F32Value");
        } else if constexpr (std::is_same_v<A, pb::F64Value>) {
          return from_float(arm.value, type, PType::F64, "F64Value");
        } else if constexpr (std::is_same_v<A, pb::StringValue>) {
          return from_string(arm.value, type);
        } else if constexpr (std::is_same_v<A, pb::BytesValue>) {
          return from_bytes(arm.value, type);
        } else if constexpr (std::is_same_v<A, pb::ListValue>) {
          return from_list(arm, type, session);
        } else if constexpr (std::is_same_v<A, pb::F16Value>) {
          return from_f16(arm.value, type);
        } else {
          // A new kind of arm without a branch above stops the build here instead of being read as
          // a variant.
          static_assert(std::is_same_v<A, pb::VariantValue>);
          return from_variant(arm, type, session);
        }
      },
      *message.kind);
}

TarnelResult<std::optional<ScalarValue>> scalar_value_from_proto_bytes(std::span<const uint8_t> bytes,
                                                                       const DType& dtype,
                                                                       const TarnelSession& session) {
  // The bytes hold a value without its type, so `dtype` must be the one the value was written for.
  // The result is as unvalidated as that of scalar_value_from_proto.
  TN_ASSIGN_OR_RETURN(pb::ScalarValueProto message, pb::ScalarValueProto::decode(bytes).into_result());
  return scalar_value_from_proto(message, dtype, session);
}

TarnelResult<Scalar> scalar_from_proto_value(const pb::ScalarValueProto& message, const DType& dtype,
                                             const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(Value value, scalar_value_from_proto(message, dtype, session));
  // Reading used the storage type of an extension, but the scalar is built and validated with the
  // full `dtype`.
  return Scalar::try_new(dtype, std::move(value));
}

TarnelResult<Scalar> scalar_from_proto(const pb::ScalarProto& message, const TarnelSession& session) {
  if (!message.dtype) return serde("Scalar missing dtype");
  // The type has to be decoded first because the value cannot be interpreted without it. It is
  // moved into the scalar at the end, once the value reader has finished with it.
  TN_ASSIGN_OR_RETURN(DType dtype, DType::from_proto(*message.dtype, session));
  if (!message.value) return serde("Scalar missing value");
  TN_ASSIGN_OR_RETURN(Value value, scalar_value_from_proto(*message.value, dtype, session));
  return Scalar::try_new(std::move(dtype), std::move(value));
}

}  // namespace tarnel

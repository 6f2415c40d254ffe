#pragma once
// The protocol-buffer messages of scalar values: `ScalarValueProto` (schema
// name "ScalarValue", oneof `kind`), `ListValue` and `ScalarProto` (schema
// name "Scalar", a value with its logical type). A value message does not
// name its type; the reader supplies it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "tarnel/proto/boxed.hpp"
#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel::proto {

struct ScalarValueProto;
struct ScalarProto;

struct ListValue {
  std::vector<ScalarValueProto> values;  // no `{}`: the element type is not complete yet
  TARNEL_PROTO_MESSAGE(ListValue);
};

// Arms of `ScalarValueProto::Kind` that carry a plain value.
struct NullValue {
  int32_t value = 0;  // the writer always writes 0
  bool operator==(const NullValue&) const = default;
};
struct BoolValue {
  bool value = false;
  bool operator==(const BoolValue&) const = default;
};
// Signed integers of every width, widened; zig-zag on the wire.
struct Int64Value {
  int64_t value = 0;
  bool operator==(const Int64Value&) const = default;
};
// Unsigned integers of every width, widened.
struct Uint64Value {
  uint64_t value = 0;
  bool operator==(const Uint64Value&) const = default;
};
struct F32Value {
  float value = 0;
  bool operator==(const F32Value&) const = default;
};
struct F64Value {
  double value = 0;
  bool operator==(const F64Value&) const = default;
};
struct StringValue {
  std::string value{};
  bool operator==(const StringValue&) const = default;
};
// Binary values, and decimals as their little-endian two's complement.
struct BytesValue {
  std::vector<uint8_t> value{};
  bool operator==(const BytesValue&) const = default;
};
// The 16-bit pattern of a half-precision float.
struct F16Value {
  uint64_t value = 0;
  bool operator==(const F16Value&) const = default;
};
// A variant value: a nested scalar with its own type.
using VariantValue = Boxed<ScalarProto>;

struct ScalarValueProto {
  // Alternatives in field-number order 1 ... 11.
  using Kind = std::variant<NullValue, BoolValue, Int64Value, Uint64Value, F32Value, F64Value, StringValue, BytesValue,
                            ListValue, F16Value, VariantValue>;

  std::optional<Kind> kind{};
  TARNEL_PROTO_MESSAGE(ScalarValueProto);
};

struct ScalarProto {
  Boxed<DTypeProto> dtype{};
  Boxed<ScalarValueProto> value{};
  TARNEL_PROTO_MESSAGE(ScalarProto);
};

}  // namespace tarnel::proto

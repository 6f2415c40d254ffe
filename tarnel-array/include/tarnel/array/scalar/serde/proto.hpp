#pragma once
// Scalars as protocol-buffer messages: fill values, reference values,
// constants and statistics are stored this way. A value message does not name
// its type: the writer picks the arm from the value alone and the reader
// gives the arm its meaning from the type it supplies. Readers check only
// what the arm needs; `scalar_from_proto_value` and `scalar_from_proto`
// validate the result as a scalar.

#include <cstdint>
#include <optional>
#include <span>

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/buffer/byte_buffer.hpp"
#include "tarnel/proto/scalar.hpp"
#include "tarnel/session/session.hpp"

namespace tarnel {

// ---- Writing (`ScalarValue::to_proto` and friends) ----------------------------------
proto::ScalarValueProto scalar_value_to_proto(const ScalarValue& value);
// An absent value is the NullValue arm holding 0.
proto::ScalarValueProto scalar_value_option_to_proto(const std::optional<ScalarValue>& value);
// A type that cannot be converted (an unresolvable struct field, unwritable
// extension metadata) is ruled out for scalars and stops the program.
proto::ScalarProto scalar_to_proto(const Scalar& scalar);
ByteBuffer scalar_value_to_proto_bytes(const ScalarValue& value);

// ---- Reading (`ScalarValue::from_proto` and friends) -------------------------------
// Absent for the NullValue arm. `session` resolves extension types of
// variant values. Errors are of kind Serialization, nested ones unchanged.
TarnelResult<std::optional<ScalarValue>> scalar_value_from_proto(const proto::ScalarValueProto& message,
                                                                 const DType& dtype, const TarnelSession& session);
// A message that does not decode is a Protobuf error.
TarnelResult<std::optional<ScalarValue>> scalar_value_from_proto_bytes(std::span<const uint8_t> bytes,
                                                                       const DType& dtype,
                                                                       const TarnelSession& session);
TarnelResult<Scalar> scalar_from_proto_value(const proto::ScalarValueProto& message, const DType& dtype,
                                             const TarnelSession& session);
TarnelResult<Scalar> scalar_from_proto(const proto::ScalarProto& message, const TarnelSession& session);

}  // namespace tarnel

/*
 * Binds the scalar messages to their wire layout. The three refer to each other: a list value
 * holds scalar values, and a variant value holds a whole scalar with its own dtype, so decoding
 * recurses between their operations.
 */
#include "tarnel/proto/scalar.hpp"

namespace tarnel::proto {
namespace {

constexpr auto kListValue = message_schema<ListValue>(
    "ListValue", repeated_field<codec::Message<ScalarValueProto>>(1, "values", &ListValue::values));

// A set arm is written even at its default, so a null is 08 00. Fields 4 and 10 share a codec;
// only the number separates an unsigned integer from a half-float pattern.
constexpr auto kScalarValue = message_schema<ScalarValueProto>(
    "ScalarValue",
    oneof_field("kind", &ScalarValueProto::kind, arm<codec::Enum>(1), arm<codec::Bool>(2), arm<codec::Sint64>(3),
                arm<codec::Uint64>(4), arm<codec::Float>(5), arm<codec::Double>(6), arm<codec::String>(7),
                arm<codec::Bytes>(8), arm<codec::Message<ListValue>>(9), arm<codec::Uint64>(10),
                arm<codec::Message<ScalarProto>>(11)));

constexpr auto kScalar =
    message_schema<ScalarProto>("Scalar", optional_field<codec::Message<DTypeProto>>(1, "dtype", &ScalarProto::dtype),
                                optional_field<codec::Message<ScalarValueProto>>(2, "value", &ScalarProto::value));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(ListValue, kListValue)
TARNEL_PROTO_DEFINE_MESSAGE(ScalarValueProto, kScalarValue)
TARNEL_PROTO_DEFINE_MESSAGE(ScalarProto, kScalar)

}  // namespace tarnel::proto

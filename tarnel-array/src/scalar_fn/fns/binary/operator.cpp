/*
 * Translates binary operators to their symbols and names, narrows them to comparison operators,
 * and stores them as a protobuf message with a single integer field. The operator's numeric code
 * ties these together: it indexes both text tables and is the value written to the message.
 */
#include "tarnel/array/scalar_fn/fns/binary/operator.hpp"

#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel {

namespace scalar_fn_detail {

struct BinaryOptsProto {
  int32_t op = 0;
  TARNEL_PROTO_MESSAGE(BinaryOptsProto);
};

namespace {
// Field number 1 is part of the encoded form, so changing it would make existing bytes unreadable.
constexpr auto kBinaryOptsSchema = proto::message_schema<BinaryOptsProto>(
    "BinaryOpts", proto::implicit_field<proto::codec::Enum>(1, "op", &BinaryOptsProto::op));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(BinaryOptsProto, kBinaryOptsSchema)

}  // namespace scalar_fn_detail

namespace {
// Both tables must follow the order of the operator codes: code 4 gives "<" here and "Lt" below.
constexpr std::string_view kSymbols[] = {"=", "!=", ">", ">=", "<", "<=", "and", "or", "+", "-", "*", "/"};
constexpr std::string_view kNames[] = {"Eq",  "NotEq", "Gt", "Gte", "Lt",  "Lte",
                                       "And", "Or",    "Add", "Sub", "Mul", "Div"};
}  // namespace

std::string_view operator_symbol(Operator op) { return kSymbols[operator_code(op)]; }
std::string_view operator_name(Operator op) { return kNames[operator_code(op)]; }

TarnelResult<CompareOperator> compare_operator_try_from(Operator op) {
  if (!is_comparison(op)) return TarnelError::invalid_argument(fmt::format("{} is not a comparison operator", op));
  return to_compare_operator(op);
}

std::vector<uint8_t> BinaryOpts::encode() const {
  return proto::encode_to_vec(scalar_fn_detail::BinaryOptsProto{operator_code(op)});
}

TarnelResult<BinaryOpts> BinaryOpts::decode(std::span<const uint8_t> bytes) {
  TN_ASSIGN_OR_RETURN(scalar_fn_detail::BinaryOptsProto message,
                      scalar_fn_detail::BinaryOptsProto::decode(bytes).into_result());
  // Checked before the cast, so that no undeclared code becomes an `Operator`. `Div` must stay the
  // highest code.
  if (message.op < 0 || message.op > operator_code(Operator::Div)) {
    return TarnelError::from_unknown_enum_value(message.op);
  }
  return BinaryOpts{static_cast<Operator>(message.op)};
}

}  // namespace tarnel

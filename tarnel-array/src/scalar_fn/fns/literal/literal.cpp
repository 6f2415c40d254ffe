/*
 * Represents a fixed scalar as an expression leaf whose value lives in the function's options.
 * Execution repeats that value as a constant array, and serialization wraps it in a one-field
 * message that decode unwraps with the help of the session. lit builds such a leaf and
 * literal_value reads the scalar back, which valid_literal_order uses to compare two literals.
 */
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar/serde/proto.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/scalar.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace scalar_fn_detail {

struct LiteralOptsProto {
  // Optional so that decode can tell an absent field from a value that is present.
  std::optional<proto::ScalarProto> value{};
  TARNEL_PROTO_MESSAGE(LiteralOptsProto);
};

namespace {
constexpr auto kLiteralOptsSchema = proto::message_schema<LiteralOptsProto>(
    "LiteralOpts", proto::optional_field<proto::codec::Message<proto::ScalarProto>>(1, "value", &LiteralOptsProto::value));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(LiteralOptsProto, kLiteralOptsSchema)

}  // namespace scalar_fn_detail

using scalar_fn_detail::LiteralOptsProto;

// By value, as equality compares: equal literals hash alike, and hashing
// formats no text (expressions key the readers' caches).
void LiteralOpts::hash(Hasher& h) const { value.hash(h); }

TarnelResult<std::vector<uint8_t>> LiteralOpts::encode() const {
  return proto::encode_to_vec(LiteralOptsProto{scalar_to_proto(value)});
}

TarnelResult<LiteralOpts> LiteralOpts::decode(std::span<const uint8_t> bytes, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(LiteralOptsProto message, LiteralOptsProto::decode(bytes).into_result());
  // encode sets the field even for a null scalar, so absence means malformed metadata and not a
  // null literal.
  if (!message.value) return TarnelError::other("Literal metadata missing value");
  TN_ASSIGN_OR_RETURN(Scalar value, scalar_from_proto(*message.value, session));
  return LiteralOpts{std::move(value)};
}

Id LiteralFn::id() {
  static constinit IdCell cell{"tarnel.literal"};
  return Id::intern_static(cell);
}

// A literal is a leaf, so no child index is valid.
ChildName LiteralFn::child_name(const Options&, size_t) {
  TN_UNREACHABLE();
}

TarnelResult<ArrayRef> LiteralFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx&) {
  // With no input array to take a length from, the row count has to come from the arguments.
  return ConstantArray::make(o.value, args.row_count());
}

// Validity is the same for all rows, so it is a literal too: true for a value, false for a null.
// It is non-nullable, being never null itself.
TarnelResult<std::optional<Expression>> LiteralFn::validity(const Options& o, const Expression&) {
  return std::optional<Expression>(lit(Scalar::boolean(o.value.is_valid(), Nullability::NonNullable)));
}

TarnelResult<std::optional<std::vector<uint8_t>>> LiteralFn::serialize(const Options& o) {
  TN_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, o.encode());
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

TarnelResult<ScalarFnRef> LiteralFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(LiteralOpts opts, LiteralOpts::decode(bytes, session));
  return make_scalar_fn<LiteralFn>(std::move(opts));
}

Expression lit(Scalar value) {
  return tarnel_expect(Expression::try_new_leaf(make_scalar_fn<LiteralFn>(LiteralOpts{std::move(value)})),
                       "Failed to create expression");
}

// The type is widened first, as a non-nullable type has no null: a non-nullable u64 yields a null
// of nullable u64.
Expression null_literal(const DType& dtype) { return lit(Scalar::null(dtype.as_nullable())); }

// The pointer refers to the options held by the expression's function, so it must not outlive
// them; nullptr means some other function.
const Scalar* literal_value(const Expression& expr) {
  const LiteralOpts* opts = expr.scalar_fn().options_if<LiteralFn>();
  return opts == nullptr ? nullptr : &opts->value;
}

// An empty result means the order is not known, not that the values differ. Integer literals 3 and
// 5 of one type give less; 3 and a null give nothing.
std::optional<std::partial_ordering> valid_literal_order(const Expression& a, const Expression& b) {
  const Scalar* lhs = literal_value(a);
  const Scalar* rhs = literal_value(b);
  if (lhs == nullptr || rhs == nullptr || lhs->is_null() || rhs->is_null()) return std::nullopt;
  if (!lhs->dtype().eq_ignore_nullability(rhs->dtype())) return std::nullopt;
  // Nulls were turned away above, so there is a value to dereference. Checking the left kind is
  // enough, since both types agree apart from nullability.
  const ScalarValue& value = *lhs->value();
  if (value.kind() == ScalarValue::Kind::Primitive && ptype_is_float(value.as_primitive().ptype())) return std::nullopt;
  if (value.kind() == ScalarValue::Kind::Tuple || value.kind() == ScalarValue::Kind::Variant) return std::nullopt;
  const std::partial_ordering order = lhs->partial_cmp(*rhs);
  // Callers therefore receive only less, equivalent or greater, and need not handle unordered.
  if (order == std::partial_ordering::unordered) return std::nullopt;
  return order;
}

}  // namespace tarnel

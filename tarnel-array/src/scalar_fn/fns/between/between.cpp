// Evaluation prefers the encodings' kernels and falls back to two
// comparisons joined by the three-valued And, as SQL joins them: a row below
// its lower bound is false even where the upper bound is null.
#include "tarnel/array/scalar_fn/fns/between/between.hpp"

#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_between.hpp"
#include "tarnel/array/arrays/primitive/primitive_between.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace between_detail {

// Serialized form of BetweenOptions, with true standing for a strict bound. A field left at its
// default therefore means NonStrict.
struct BetweenOptsProto {
  bool lower_strict = false;
  bool upper_strict = false;
  TARNEL_PROTO_MESSAGE(BetweenOptsProto);
};

namespace {
// Protobuf identifies fields by number, so 1 and 2 must keep their meaning for bytes already
// written to decode correctly.
constexpr auto kBetweenOptsSchema = proto::message_schema<BetweenOptsProto>(
    "BetweenOpts", proto::implicit_field<proto::codec::Bool>(1, "lower_strict", &BetweenOptsProto::lower_strict),
    proto::implicit_field<proto::codec::Bool>(2, "upper_strict", &BetweenOptsProto::upper_strict));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(BetweenOptsProto, kBetweenOptsSchema)

}  // namespace between_detail

namespace {

Strictness strictness_of(bool strict) { return strict ? Strictness::Strict : Strictness::NonStrict; }

// Lt for Strict, Lte for NonStrict.
Operator comparison_of(Strictness s) { return s == Strictness::Strict ? Operator::Lt : Operator::Lte; }

}  // namespace

std::string_view strictness_symbol(Strictness s) { return s == Strictness::Strict ? "<" : "<="; }
std::string_view strictness_name(Strictness s) { return s == Strictness::Strict ? "Strict" : "NonStrict"; }

// The bounds are written in a fixed order, so strict-lower with non-strict-upper feeds different
// bytes than the reverse.
void BetweenOptions::hash(Hasher& h) const {
  h.write_u8(static_cast<uint8_t>(lower_strict));
  h.write_u8(static_cast<uint8_t>(upper_strict));
}

void BetweenOptions::fmt_display(std::string& out) const {
  out += "lower_strict: ";
  out += strictness_symbol(lower_strict);
  out += ", upper_strict: ";
  out += strictness_symbol(upper_strict);
}

void BetweenOptions::fmt_debug(DebugWriter& w) const {
  w.record("BetweenOptions")
      .field_with("lower_strict", [&](DebugWriter& f) { f.unit(strictness_name(lower_strict)); })
      .field_with("upper_strict", [&](DebugWriter& f) { f.unit(strictness_name(upper_strict)); })
      .finish();
}

std::vector<uint8_t> BetweenOptions::encode() const {
  return proto::encode_to_vec(between_detail::BetweenOptsProto{lower_strict == Strictness::Strict,
                                                                upper_strict == Strictness::Strict});
}

// Inverse of encode: the bools go back through strictness_of, and bytes that fail to parse as the
// message come back as an error.
TarnelResult<BetweenOptions> BetweenOptions::decode(std::span<const uint8_t> bytes) {
  TN_ASSIGN_OR_RETURN(between_detail::BetweenOptsProto message,
                      between_detail::BetweenOptsProto::decode(bytes).into_result());
  return BetweenOptions{strictness_of(message.lower_strict), strictness_of(message.upper_strict)};
}

Id BetweenFn::id() {
  static constinit IdCell cell{"tarnel.between"};
  return Id::intern_static(cell);
}

// These positions are a contract shared with execute, return_dtype, fmt_sql, simplify and the two
// builders below: 0 is the tested value, 1 the lower bound, 2 the upper bound.
ChildName BetweenFn::child_name(const Options&, size_t index) {
  switch (index) {
    case 0: return "array";
    case 1: return "lower";
    case 2: return "upper";
    default: break;
  }
  TN_UNREACHABLE("Invalid child index {} for Between expression", index);
}

// The three types must agree apart from nullability, as no casts are inserted here. One nullable
// argument is enough to make the result nullable: an int32 array with a nullable int32 lower bound
// gives a nullable boolean.
TarnelResult<DType> BetweenFn::return_dtype(const Options&, std::span<const DType> args) {
  if (args.size() != 3) {
    return TarnelError::other(fmt::format("Between expects 3 argument types, got {}", args.size()));
  }
  const DType& array = args[0];
  const DType& lower = args[1];
  const DType& upper = args[2];
  if (!array.eq_ignore_nullability(lower)) {
    return TarnelError::other(fmt::format("Array dtype {} does not match lower dtype {}", array, lower));
  }
  if (!array.eq_ignore_nullability(upper)) {
    return TarnelError::other(fmt::format("Array dtype {} does not match upper dtype {}", array, upper));
  }
  const bool nullable = array.is_nullable() || lower.is_nullable() || upper.is_nullable();
  return DType::boolean(nullable ? Nullability::Nullable : Nullability::NonNullable);
}

// Works from cheapest to most general: a precondition that may already settle the answer, then the
// primitive or decimal kernel, then two comparisons. Errors leave at once through the macros,
// whereas an empty optional only means that a stage has no answer and the next one should try.
TarnelResult<ArrayRef> BetweenFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef array, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef lower, args.input(1));
  TN_ASSIGN_OR_RETURN(ArrayRef upper, args.input(2));
  // Only the tested array is brought to canonical form; the bounds are passed on as they are. The
  // operation is then applied anew instead of continuing, so the code below can rely on a
  // canonical array.
  if (!array.is_canonical()) {
    TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(std::move(array), ctx));
    return between_array(std::move(canonical), std::move(lower), std::move(upper), o);
  }
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, between_precondition(array, lower, upper));
  if (early) return std::move(*early);
  if (std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(array)) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> answer, primitive_between(*primitive, lower, upper, o));
    if (answer) return std::move(*answer);
  }
  if (array.is<Decimal>()) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> answer, decimal_between(array, lower, upper, o));
    if (answer) return std::move(*answer);
  }
  // The lower bound goes on the left so that both comparisons can use Lt or Lte. With value 5,
  // strict lower bound 5 and non-strict upper bound 10, this tests 5 < 5, the next line tests 5 <=
  // 10, and the And gives false.
  TN_ASSIGN_OR_RETURN(ArrayRef above, binary_array(std::move(lower), array, comparison_of(o.lower_strict)));
  // The array may be moved only here, in its last use; the comparison above still needs to leave
  // it intact.
  TN_ASSIGN_OR_RETURN(ArrayRef below, binary_array(std::move(array), std::move(upper), comparison_of(o.upper_strict)));
  return execute_boolean(std::move(above), std::move(below), Operator::And, ctx);
}

// Prints a chained comparison with the lower bound, child 1, in front of the tested value, child
// 0: strict lower 1 and non-strict upper 10 on x give (1 < x <= 10).
void BetweenFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  out += '(';
  expr.child(1).fmt_sql(out);
  out += ' ';
  out += strictness_symbol(o.lower_strict);
  out += ' ';
  expr.child(0).fmt_sql(out);
  out += ' ';
  out += strictness_symbol(o.upper_strict);
  out += ' ';
  expr.child(2).fmt_sql(out);
  out += ')';
}

TarnelResult<std::optional<Expression>> BetweenFn::validity(const Options&, const Expression& expr) {
  return arguments_validity(expr);
}

// Folds a between whose literal bounds admit no value, without looking at any rows. An empty
// optional tells the caller that the expression stays as it is.
TarnelResult<std::optional<Expression>> BetweenFn::simplify(const Options& o, const Expression& expr,
                                                            const SimplifyCtx& ctx) {
  const std::optional<std::partial_ordering> order = valid_literal_order(expr.child(1), expr.child(2));
  if (!order) return std::optional<Expression>();
  const bool strict = o.lower_strict == Strictness::Strict || o.upper_strict == Strictness::Strict;
  // Bounds 10 and 5 are empty whatever the strictness. Bounds 5 and 5 are empty only if one side
  // is strict, since otherwise the value 5 matches. An unordered pair, as NaN produces, satisfies
  // neither test and is left alone.
  if (!(*order > 0 || (*order == 0 && strict))) return std::optional<Expression>();
  TN_ASSIGN_OR_RETURN(DType array, ctx.return_dtype(expr.child(0)));
  const Expression never = lit(Scalar::boolean(false, Nullability::NonNullable));
  if (!array.is_nullable()) return std::optional<Expression>(never);
  // A null value must still give null, not false, so a plain false literal will not do. For a null
  // row this is true AND null, which is null; for any other row it is false AND null, which is
  // false.
  return std::optional<Expression>(
      and_expr(is_null(expr.child(0)), null_literal(DType::boolean(Nullability::Nullable))));
}

TarnelResult<ScalarFnRef> BetweenFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(BetweenOptions options, BetweenOptions::decode(bytes));
  return make_scalar_fn<BetweenFn>(options);
}

// Builds the expression form; between_array applies the same function directly to arrays. Both
// take the tested value first, then lower, then upper.
Expression between(Expression array, Expression lower, Expression upper, BetweenOptions options) {
  return tarnel_expect(Expression::try_new_ternary(make_scalar_fn<BetweenFn>(options), std::move(array),
                                                   std::move(lower), std::move(upper)),
                       "Failed to create expression");
}

TarnelResult<ArrayRef> between_array(ArrayRef array, ArrayRef lower, ArrayRef upper, BetweenOptions options) {
  return ScalarFnArray::apply(make_scalar_fn<BetweenFn>(options), {std::move(array), std::move(lower), std::move(upper)});
}

}  // namespace tarnel

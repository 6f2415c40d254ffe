// Comparison with a decimal constant, answered on the part: a constant within
// the part's integer range becomes an integer constant of the part's type; one
// outside it lies above (or below) every row, which answers all rows alike.
#include <limits>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar/decimal_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/error/stop.hpp>

#include "decimal_byte_parts_registration.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

// Answers decimal comparisons without decoding the column, since a row's unscaled value is the
// part's integer itself. decimal_byte_parts_compare reads the constant's unscaled value and tests
// it against the limits of the part's type. Inside them it builds the same comparison over the
// part; outside them this helper gives the one boolean that holds for each row. An empty result
// means that no answer is given here, which is different from an error. DecimalBytePartsCompare
// and the registration at the end connect the function to binary expressions.
Scalar out_of_range_result(bool below, CompareOperator op, Nullability nullability) {
  bool answer = false;
  switch (op) {
    case CompareOperator::Eq: answer = false; break;
    case CompareOperator::NotEq: answer = true; break;
    case CompareOperator::Gt:
    // The column is the left operand. With an i8 part and an unscaled constant of 200, `below` is
    // false, so Gt and Gte give false and Lt and Lte give true; with -200 the answers swap.
    case CompareOperator::Gte: answer = below; break;
    case CompareOperator::Lt:
    case CompareOperator::Lte: answer = !below; break;
  }
  return Scalar::boolean(answer, nullability);
}

struct DecimalBytePartsCompare {
  using Encoding = DecimalByteParts;
  static constexpr std::string_view name = "DecimalByteParts";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return decimal_byte_parts_compare(array, other, op, ctx);
  }
};

}  // namespace

// Only unscaled values are compared, so both sides must have the same scale: 1.5 is 15 at scale 1
// but 150 at scale 2.
TarnelResult<std::optional<ArrayRef>> decimal_byte_parts_compare(const ArrayRef& array, const ArrayRef& other,
                                                                 CompareOperator op, ExecutionCtx& ctx) {
  const std::optional<Scalar> constant = as_constant(other);
  if (!constant || !constant->dtype().is_decimal()) return std::optional<ArrayRef>();
  const std::optional<DecimalValue> value = constant->as_decimal().value();
  // A null constant has no value to compare and must not get this far; it stops the program.
  if (!value) tarnel_stop("checked for null in entry func");
  const Nullability nullability =
      array.dtype().is_nullable() || other.dtype().is_nullable() ? Nullability::Nullable : Nullability::NonNullable;
  const ArrayRef& msp = DecimalBytePartsArray::from_array(array)->msp();
  const PType ptype = msp.dtype().as_ptype();
  // Widened to 256 bits so that a large constant is tested against the limits as it is, not after
  // being cut to the part's width.
  const i256 v = value->to_i256();
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    const i256 lo(std::numeric_limits<T>::min());
    const i256 hi(std::numeric_limits<T>::max());
    // Both limits are included. For an i8 part at scale 2, 1.27 is 127 and is compared as an
    // integer, while 1.28 is 128 and takes the route below.
    if (lo <= v && v <= hi) {
      const T narrowed = *v.to<T>();
      // The constant carries the combined nullability, so a nullable constant's type is not lost
      // when the part itself is non-nullable.
      TN_ASSIGN_OR_RETURN(Scalar part_value,
                          Scalar::try_new(msp.dtype().with_nullability(nullability),
                                          ScalarValue::primitive(PValue(narrowed))));
      TN_ASSIGN_OR_RETURN(ArrayRef compared,
                          binary_array(msp, ConstantArray::make(std::move(part_value), other.len()), to_operator(op)));
      return std::optional<ArrayRef>(std::move(compared));
    }
    TN_ASSIGN_OR_RETURN(bool array_valid, array.all_valid(ctx));
    TN_ASSIGN_OR_RETURN(bool other_valid, other.all_valid(ctx));
    // One constant would give null rows true or false as well, so with a null on either side no
    // answer is given.
    if (!array_valid || !other_valid) return std::optional<ArrayRef>();
    // The value is already known to be out of range, so `v < lo` being false means it lies above
    // the maximum.
    return std::optional<ArrayRef>(ConstantArray::make(out_of_range_result(v < lo, op, nullability), array.len()));
  });
}

void register_decimal_byte_parts_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), DecimalByteParts::id(),
                        registered_execute_parent_kernel<DecimalByteParts, CompareExecuteAdaptor<DecimalBytePartsCompare>>());
}

}  // namespace tarnel::decimal_byte_parts

// Lazy functions over a constant fold into a new constant: the result is
// computed on the scalar alone, whatever the length.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/constant/constant_parent_folds.hpp"

#include <type_traits>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// The scalar is cast once and the result repeated for the array's length. A failed cast drops its
// error and answers with an empty optional, meaning no rewrite, whereas `fill_null_reduce` returns
// the same kind of failure to its caller.
TarnelResult<std::optional<ArrayRef>> ConstantArray::cast_reduce(const ArrayRef& array, const DType& target) {
  auto cast = array.data<Constant>().scalar.cast(target);
  if (!cast.ok()) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(make(std::move(cast).value(), array.len()));
}

TarnelResult<std::optional<ArrayRef>> ConstantArray::not_reduce(const ArrayRef& array) {
  const Scalar& scalar = array.data<Constant>().scalar;
  // Empty when the scalar is null. Null negates to null, so that case keeps the array's dtype, and
  // a valid value keeps its nullability: a nullable true becomes a nullable false.
  const std::optional<bool> value = scalar.as_bool().value();
  if (!value) return std::optional<ArrayRef>(make(Scalar::null(array.dtype()), array.len()));
  return std::optional<ArrayRef>(make(Scalar::boolean(!*value, array.dtype().nullability()), array.len()));
}

TarnelResult<std::optional<ArrayRef>> ConstantArray::fill_null_reduce(const ArrayRef& array, const Scalar& fill) {
  if (fill.is_null()) return TarnelError::other("fill_null requires a non-null fill value");
  const Scalar& scalar = array.data<Constant>().scalar;
  // Both outcomes carry the fill's dtype: a null constant becomes the fill itself, and a valid one
  // is cast to match. A nullable 5 filled with a non-nullable 0 stays 5 but turns non-nullable.
  if (scalar.is_null()) return std::optional<ArrayRef>(make(fill, array.len()));
  TN_ASSIGN_OR_RETURN(Scalar cast, scalar.cast(fill.dtype()));
  return std::optional<ArrayRef>(make(std::move(cast), array.len()));
}

namespace {

// Whether `low` lies below `high` (or equals it, unless strict); values of
// different types, or unordered ones, are not in range.
bool in_order(const Scalar& low, const Scalar& high, Strictness strictness) {
  // Nullability is ignored so that a nullable bound still compares with a non-nullable value of
  // the same type.
  if (!low.dtype().eq_ignore_nullability(high.dtype())) return false;
  const std::partial_ordering order = low.partial_cmp(high);
  // Equal values separate the two modes: 3 against 3 is `equivalent`, which passes unless strict.
  // An unordered pair matches neither test and gives false.
  return strictness == Strictness::Strict ? order == std::partial_ordering::less
                                          : (order == std::partial_ordering::less ||
                                             order == std::partial_ordering::equivalent);
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> constant_between_reduce(const ArrayRef& array, const ArrayRef& lower,
                                                              const ArrayRef& upper, const BetweenOptions& options) {
  const std::optional<Scalar> low = as_constant(lower);
  const std::optional<Scalar> high = as_constant(upper);
  // Both bounds must be constant, since a bound that varies by row cannot give one answer for the
  // whole length. The empty optional leaves the parent as it is.
  if (!low || !high) return std::optional<ArrayRef>{};
  const Scalar& value = array.data<Constant>().scalar;
  // Nullability is gathered from the value and both bounds, so a single nullable bound makes the
  // result nullable even when the answer is a plain true or false.
  const Nullability nullability =
      binary_result_nullability(array.dtype(), lower.dtype()) | binary_result_nullability(array.dtype(), upper.dtype());
  // A null value is unknown, as it is row by row.
  if (value.is_null()) {
    return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(DType::boolean(nullability)), array.len()));
  }
  // The value is the upper operand of the first test and the lower operand of the second. For
  // value 5 within 5 and 9, a strict lower bound fails 5 < 5, so every row is false; a non-strict
  // one gives true.
  const bool inside = in_order(*low, value, options.lower_strict) && in_order(value, *high, options.upper_strict);
  return std::optional<ArrayRef>(ConstantArray::make(Scalar::boolean(inside, nullability), array.len()));
}

namespace {

// Whether every valid code addresses one of `len` rows, when that shows
// without executing anything (constant codes, or primitive codes whose
// validity is not itself encoded). Otherwise the take is left to the
// executed path, which reports a code past the end.
bool codes_within(const ArrayRef& codes, uint64_t len) {
  if (codes.is<Constant>()) {
    const Scalar& code = codes.data<Constant>().scalar;
    // A null code, or no codes at all, addresses no row, so this holds even when `len` is 0.
    if (code.is_null() || codes.len() == 0) return true;
    const std::optional<PValue> value = code.as_primitive().pvalue();
    if (!value) return true;
    const TarnelResult<uint64_t> at = value->cast<uint64_t>();
    // A code that does not convert to `uint64_t` counts as outside, as does one equal to `len`:
    // with 7 rows the last valid code is 6.
    return at.ok() && *at < len;
  }
  const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(codes);
  // False here means "not shown", not "out of range": the caller then declines the rewrite and
  // reports no error.
  if (!primitive || !ptype_is_int(primitive->ptype())) return false;
  const TarnelResult<Validity> validity = codes.validity();
  if (!validity.ok()) return false;
  std::optional<BoolArray> valid_rows;
  switch (validity->kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: break;
    case Validity::Kind::AllInvalid: return true;
    case Validity::Kind::Array:
      valid_rows = BoolArray::from_array(validity->array());
      // The row validity is read in the loop below by the code's index, so it must be a plain bool
      // array of the same length.
      if (!valid_rows || valid_rows->len() != codes.len()) return false;
      break;
  }
  return match_each_integer_ptype(primitive->ptype(), [&]<class T>() {
    const std::span<const T> stored = primitive->as_slice<T>();
    for (size_t i = 0; i < stored.size(); ++i) {
      // A null row may store any number, so it is not tested: codes [0, 99] with validity [true,
      // false] are within 5 rows.
      if (valid_rows && !valid_rows->value(i)) continue;
      if constexpr (std::is_signed_v<T>) {
        // Tested before the cast to unsigned, which would wrap -1 to 2^64 - 1. Unsigned types skip
        // the test at compile time.
        if (stored[i] < 0) return false;
      }
      if (static_cast<uint64_t>(stored[i]) >= len) return false;
    }
    return true;
  });
}

}  // namespace

// The result has one row per code, and its nulls come from the codes' validity or from the value
// itself. The range check goes first, because a constant answer would otherwise hide a code past
// the end.
TarnelResult<std::optional<ArrayRef>> constant_take_reduce(const ArrayRef& values, const ArrayRef& codes) {
  const Scalar& value = values.data<Constant>().scalar;
  const uint64_t m = codes.len();
  if (!codes_within(codes, values.len())) return std::optional<ArrayRef>{};
  const Nullability nullability = codes.dtype().nullability() | value.dtype().nullability();
  TN_ASSIGN_OR_RETURN(Validity validity, codes.validity());
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: {
      // With no null codes only the dtype may change: the value is rebuilt as nullable when the
      // codes' dtype is nullable.
      TN_ASSIGN_OR_RETURN(Scalar taken, Scalar::try_new(value.dtype().with_nullability(nullability), value.value()));
      return std::optional<ArrayRef>(ConstantArray::make(std::move(taken), m));
    }
    case Validity::Kind::AllInvalid:
      return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(value.dtype().with_nullability(nullability)), m));
    case Validity::Kind::Array: break;
  }
  // Some codes may be null, so a single scalar cannot describe the rows. Codes [0, null, 2] over a
  // constant 7 give 7 repeated three times under a mask that nulls the middle row.
  ArrayRef repeated = ConstantArray::make(value, m);
  // A null value already makes each row null, so no mask is added. Returning here also means the
  // child given to `over_valid_child` holds a valid value.
  if (value.is_null()) return std::optional<ArrayRef>(std::move(repeated));
  TN_ASSIGN_OR_RETURN(ArrayRef masked, MaskedArray::over_valid_child(std::move(repeated), std::move(validity)));
  return std::optional<ArrayRef>(std::move(masked));
}

}  // namespace tarnel

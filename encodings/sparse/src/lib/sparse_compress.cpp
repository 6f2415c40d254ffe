// Choosing the fill value and the patches of a sparse array.
#include "tarnel/sparse/sparse_compress.hpp"

#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/primitive/primitive_top_value.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

constexpr double kNullDominated = 0.9;

// The set positions of `mask` as indices of type I.
template <class I>
ArrayRef positions_of(const Mask& mask) {
  BufferMut<I> out = BufferMut<I>::with_capacity(mask.true_count());
  if (mask.all_true()) {
    for (uint64_t i = 0; i < mask.len(); ++i) out.push(static_cast<I>(i));
  } else if (const MaskValues* values = mask.values()) {
    for (const uint64_t i : values->indices()) out.push(static_cast<I>(i));
  }
  return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
}

// u32 positions while every row fits them, u64 beyond.
ArrayRef null_dominated_positions(const Mask& mask) {
  if (mask.len() <= uint64_t{std::numeric_limits<uint32_t>::max()} + 1) return positions_of<uint32_t>(mask);
  return positions_of<uint64_t>(mask);
}

// The kept rows in canonical form, without the data of the rows left out (a
// view array's buffers would otherwise still hold every string of the column).
TarnelResult<ArrayRef> kept_values(const ArrayRef& array, const Mask& kept, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef filtered, array.filter(kept));
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(filtered), ctx));
  TN_ASSIGN_OR_RETURN(Canonical compact, std::move(canonical).compact(ctx));
  return std::move(compact).into_array();
}

}  // namespace

TarnelResult<ArrayRef> sparse_encode(const ArrayRef& array, const std::optional<Scalar>& fill, ExecutionCtx& ctx) {
  const DType& dtype = array.dtype();
  if (fill && !dtype.eq_ignore_nullability(fill->dtype())) {
    return TarnelError::other(
        fmt::format("Array and fill value types must have the same base type. got {} and {}", dtype, fill->dtype()));
  }
  const uint64_t n = array.len();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(n, ctx));
  if (valid.true_count() == 0) {
    // An empty array of a non-nullable type has no null to stand for it: it stays as it is.
    if (!dtype.is_nullable()) return array;
    return ConstantArray::make(Scalar::null(dtype), n);
  }
  const uint64_t nulls = n - valid.true_count();
  if (static_cast<double>(nulls) > static_cast<double>(n) * kNullDominated) {
    TN_ASSIGN_OR_RETURN(ArrayRef values, kept_values(array, valid, ctx));
    return SparseArray::try_new(null_dominated_positions(valid), std::move(values), n, Scalar::null(dtype));
  }
  Scalar fill_value;
  if (fill) {
    TN_ASSIGN_OR_RETURN(fill_value, fill->cast(dtype));
  } else {
    if (!dtype.is_primitive()) {
      return TarnelError::other(fmt::format("Sparse encoding of {} needs a fill value", dtype));
    }
    TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(array, ctx));
    TN_ASSIGN_OR_RETURN(auto answer, primitive_top_value(primitive, ctx));
    const auto top = tarnel_expect(std::move(answer), "Non empty or all null array");
    fill_value = Scalar::primitive(top.first, primitive.ptype(), dtype.nullability());
  }
  ArrayRef constant = ConstantArray::make(fill_value, n);
  TN_ASSIGN_OR_RETURN(ArrayRef differs, binary_array(array, constant, Operator::NotEq));
  TN_ASSIGN_OR_RETURN(ArrayRef counted, fill_null_array(std::move(differs), Scalar::from_bool(true)));
  TN_ASSIGN_OR_RETURN(BoolArray bits, to_bool(std::move(counted), ctx));
  const Mask patched = Mask::from_buffer(std::move(bits).into_bits());
  if (patched.all_false()) return constant;
  TN_ASSIGN_OR_RETURN(ArrayRef values, kept_values(array, patched, ctx));
  return SparseArray::try_new(positions_of<uint64_t>(patched), std::move(values), n, std::move(fill_value));
}

}  // namespace tarnel

// A slice keeps the runs it touches and moves the offset; a slice inside one
// run whose value is at hand is a constant. No row is decoded.
//
// A rewrite carries no context, so it executes nothing: ends that are not
// primitive leave the slice as it is, for the executor to run with the
// caller's context.
#include <fmt/format.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/runend/runend_compute.hpp"

namespace tarnel {

namespace {

// Value `index` of `values` when it can be read without executing anything:
// a constant, or a primitive array whose validity needs no read.
std::optional<Scalar> value_at_hand(const ArrayRef& values, uint64_t index) {
  if (std::optional<Scalar> constant = as_constant(values)) return constant;
  const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(values);
  if (!primitive) return std::nullopt;
  switch (primitive->validity().kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: break;
    case Validity::Kind::AllInvalid: return Scalar::null(values.dtype());
    case Validity::Kind::Array: return std::nullopt;
  }
  return match_each_ptype(primitive->ptype(), [&]<class T>() {
    return Scalar::primitive(primitive->as_slice<T>()[index], values.dtype().nullability());
  });
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> runend_slice(const ArrayRef& array, uint64_t start, uint64_t end) {
  const RunEndArray view = *RunEndArray::from_array(array);
  const std::optional<PrimitiveArray> ends = PrimitiveArray::from_array(view.ends());
  if (!ends) return std::optional<ArrayRef>();
  const uint64_t offset = view.offset();
  TN_ASSIGN_OR_RETURN(uint64_t first, find_physical_index(*ends, offset + start));
  TN_ASSIGN_OR_RETURN(uint64_t last, find_slice_end_index(*ends, offset + end));
  if (last <= first) {
    return TarnelError::other(fmt::format("run ends do not cover rows {}..{} of the RunEndArray", start, end));
  }
  if (last == first + 1) {
    if (std::optional<Scalar> value = value_at_hand(view.values(), first)) {
      return std::optional<ArrayRef>(ConstantArray::make(std::move(*value), end - start));
    }
  }
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_ends, view.ends().slice(first, last));
  TN_ASSIGN_OR_RETURN(ArrayRef values, view.values().slice(first, last));
  return std::optional<ArrayRef>(
      RunEndArray::new_unchecked(std::move(sliced_ends), std::move(values), offset + start, end - start));
}

}  // namespace tarnel

// A slice keeps the runs it touches and moves the offset; a slice inside one
// run is a constant. No row is decoded.
#include <fmt/format.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/session/array_library_session.hpp>

#include "tarnel/runend/runend_compute.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> runend_slice(const ArrayRef& array, uint64_t start, uint64_t end) {
  const RunEndArray view = *RunEndArray::from_array(array);
  const uint64_t offset = view.offset();
  // Rewrites carry no context: encoded ends are probed against the array library's session.
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(uint64_t first, find_physical_index(view.ends(), offset + start, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t last, find_slice_end_index(view.ends(), offset + end, ctx));
  if (last <= first) {
    return TarnelError::other(fmt::format("run ends do not cover rows {}..{} of the RunEndArray", start, end));
  }
  if (last == first + 1) {
    TN_ASSIGN_OR_RETURN(Scalar value, view.values().scalar_at(first, ctx));
    return std::optional<ArrayRef>(ConstantArray::make(std::move(value), end - start));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef ends, view.ends().slice(first, last));
  TN_ASSIGN_OR_RETURN(ArrayRef values, view.values().slice(first, last));
  return std::optional<ArrayRef>(
      RunEndArray::new_unchecked(std::move(ends), std::move(values), offset + start, end - start));
}

}  // namespace tarnel

/*
 * Builds an all-null array by keeping only a row count, which append_scalar raises for null-typed
 * scalars and finish() passes on and resets to zero.
 */
#include "tarnel/array/builders/null_builder.hpp"

#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<void> NullBuilder::append_scalar(const Scalar& scalar) {
  if (!scalar.dtype().is_null()) {
    return TarnelError::other(
        fmt::format("NullBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  ++len_;
  return ok();
}

ArrayRef NullBuilder::finish() { return NullArray::make(std::exchange(len_, 0)); }

}  // namespace tarnel

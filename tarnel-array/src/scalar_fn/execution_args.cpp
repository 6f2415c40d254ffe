/*
 * Hands out input arrays by position and turns an index past the end into an error.
 */
#include "tarnel/array/scalar_fn/execution_args.hpp"

#include <fmt/format.h>

namespace tarnel {

TarnelResult<ArrayRef> ExecutionArgs::input(size_t index) const {
  if (index >= inputs_.size()) {
    return TarnelError::other(fmt::format("Input index {} out of bounds (num_inputs={})", index, inputs_.size()));
  }
  return inputs_[index];
}

}  // namespace tarnel

#pragma once
// The evaluated arguments a scalar function's execute operation receives.

#include <cstdint>
#include <span>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class ExecutionArgs {
 public:
  ExecutionArgs(std::vector<ArrayRef> inputs, uint64_t row_count)
      : inputs_(std::move(inputs)), row_count_(row_count) {}

  // A new handle on the argument at `index`; an Other error past the last.
  TarnelResult<ArrayRef> input(size_t index) const;
  size_t num_inputs() const noexcept { return inputs_.size(); }
  // The number of rows the result must have.
  uint64_t row_count() const noexcept { return row_count_; }

 private:
  std::vector<ArrayRef> inputs_;
  uint64_t row_count_;
};

}  // namespace tarnel

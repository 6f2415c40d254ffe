#pragma once
// An array as a sequence of arrays of one logical type: a chunked array's
// chunks in order, any other array as itself, once.
//
//     ArrayIterator it = array.to_array_iterator();
//     while (std::optional<ArrayRef> chunk = it.next()) { ... }

#include <cstdint>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/dtype.hpp"

namespace tarnel {

class ArrayIterator {
 public:
  explicit ArrayIterator(ArrayRef array);

  // The logical type of every array it yields.
  const DType& dtype() const { return dtype_; }
  // The next array; none once they are all yielded.
  std::optional<ArrayRef> next();

 private:
  DType dtype_;
  ArrayRef array_;  // none once yielded (an array that is not chunked)
  bool chunked_ = false;
  uint64_t next_chunk_ = 0;
};

}  // namespace tarnel

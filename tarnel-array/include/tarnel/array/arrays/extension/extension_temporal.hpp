#pragma once
// An extension array whose type is one of the temporal extension types
// (timestamp, date, time): what the compressor's temporal scheme works on.

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class TemporalArray {
 public:
  // The same handle, or "array must be an ExtensionArray" /
  // "array extension dtype {} is not a temporal type" (kind Other).
  static TarnelResult<TemporalArray> try_from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }

 private:
  explicit TemporalArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

}  // namespace tarnel

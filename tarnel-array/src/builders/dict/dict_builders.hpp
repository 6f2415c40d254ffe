#pragma once
// The dictionary builder families, made by `new_dict_builder`.

#include <algorithm>
#include <limits>
#include <memory>

#include "tarnel/array/builders/dict/dict_builder.hpp"

namespace tarnel::dict_detail {

// `max_entries` capped so that every code fits Code: a dictionary whose next
// code would not fit is full, never wrapped.
template <class Code>
uint64_t code_capacity(uint64_t max_entries) {
  if constexpr (sizeof(Code) == 8) {
    return max_entries;
  } else {
    return std::min<uint64_t>(max_entries, uint64_t{std::numeric_limits<Code>::max()} + 1);
  }
}

std::unique_ptr<DictBuilder> new_bytes_dict_builder(DType dtype, DictLimits limits);
std::unique_ptr<DictBuilder> new_primitive_dict_builder(PType ptype, Nullability nullability, DictLimits limits);
// Keyed in the storage width of `array`, a decimal array.
std::unique_ptr<DictBuilder> new_decimal_dict_builder(const ArrayRef& array, DictLimits limits);

}  // namespace tarnel::dict_detail

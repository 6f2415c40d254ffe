#pragma once
// The dictionary's push-down rules, tried by its parent-reduce operation.

#include <cstddef>
#include <optional>

#include "tarnel/array/arrays/dict/dict.hpp"

namespace tarnel::dict_detail {

// f(dictionary, constants...) as a dictionary over the same codes whose
// values are f(values, constants...).
TarnelResult<std::optional<ArrayRef>> push_scalar_fn_into_values(const DictArray& dict, const ArrayRef& parent,
                                                                 size_t slot);
// like(dictionary, constant pattern) as a dictionary over the same codes
// whose values are the pattern matched against each value.
TarnelResult<std::optional<ArrayRef>> like_values(const DictArray& dict, const ArrayRef& parent);
// f(d1, d2, ...) over dictionaries with equal codes as one dictionary over
// those codes whose values are f(values1, values2, ...).
TarnelResult<std::optional<ArrayRef>> apply_scalar_fn_to_shared_codes(const DictArray& dict, const ArrayRef& parent,
                                                                      size_t slot);
// A chunked array of dictionaries over one shared values array as one
// dictionary over chunked codes.
TarnelResult<std::optional<ArrayRef>> merge_chunked_dicts(const DictArray& dict, const ArrayRef& parent);

}  // namespace tarnel::dict_detail

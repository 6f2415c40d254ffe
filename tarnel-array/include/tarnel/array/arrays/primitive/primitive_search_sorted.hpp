#pragma once
// Binary search of a target among the ascending values of an unsigned
// primitive array: the leftmost position holding it, or where it would be
// inserted. A canonical array is searched in place; any other encoding one
// probed value at a time, so it is never decoded as a whole.

#include <compare>
#include <cstdint>
#include <span>

#include "tarnel/array/arrays/primitive/primitive.hpp"

namespace tarnel {

// Found: `position` holds the target and no earlier one does. Not found:
// `position` is the insertion point, the number of values below the target.
struct SearchResult {
  bool found = false;
  uint64_t position = 0;

  static SearchResult found_at(uint64_t p) { return {true, p}; }
  static SearchResult not_found(uint64_t p) { return {false, p}; }
  bool operator==(const SearchResult&) const = default;
};

// The direct form over typed values (a target past T's range is NotFound(len)).
template <class T>
  requires(NativeInt<T> && std::is_unsigned_v<T>)
SearchResult search_sorted(std::span<const T> values, uint64_t target);

// Any array of an unsigned primitive type: in place when it is a primitive
// array in host memory, else through `scalar_at` with `ctx` (a null value counts as 0; a
// probe's error ends the search). Another type stops with "Array PType must
// match primitive type".
TarnelResult<SearchResult> search_sorted(const ArrayRef& array, uint64_t target, ExecutionCtx& ctx);

}  // namespace tarnel

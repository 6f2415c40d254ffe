// Reading list views row by row (offset, size, elements) and as a whole (the
// referenced range of elements and how densely the rows cover them).
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar_position.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "listview_windows.hpp"

namespace tarnel {

using listview_detail::read_windows;
using listview_detail::visit_windows;
using listview_detail::Windows;

namespace {

// Entry `index` of offsets or sizes as an unsigned count. Primitive values are
// read in place (validation refused negative ones); other encodings answer
// through a scalar read.
TarnelResult<uint64_t> count_at(const ArrayRef& values, uint64_t index, uint64_t len, std::string_view what,
                                ExecutionCtx& ctx) {
  if (index >= len) tarnel_stop(fmt::format("Index {} out of bounds 0..{}", index, len));
  if (const PrimitiveData* p = values.data_if<Primitive>(); p != nullptr && p->buffer.as_host() != nullptr) {
    return listview_detail::match_integer(p->ptype, [&]<class T>() {
      return static_cast<uint64_t>(static_cast<int64_t>(PrimitiveArray::as_slice<T>(*p)[index]));
    });
  }
  TarnelResult<Scalar> scalar = values.scalar_at(index, ctx);
  if (!scalar.ok()) return std::move(scalar).take_error().with_context(fmt::format("{} must support execute_scalar", what));
  const std::optional<uint64_t> count = scalar_position(scalar->as_primitive());
  if (!count) return TarnelError::other("Failed to convert scalar to primitive");
  return uint64_t{*count};
}

}  // namespace

TarnelResult<uint64_t> ListViewArray::offset_at(uint64_t index, ExecutionCtx& ctx) const {
  return count_at(offsets(), index, len(), "offsets", ctx);
}

TarnelResult<uint64_t> ListViewArray::size_at(uint64_t index, ExecutionCtx& ctx) const {
  return count_at(sizes(), index, len(), "sizes", ctx);
}

TarnelResult<ArrayRef> ListViewArray::list_elements_at(uint64_t index, ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(const uint64_t offset, offset_at(index, ctx));
  TN_ASSIGN_OR_RETURN(const uint64_t size, size_at(index, ctx));
  uint64_t end = 0;
  if (__builtin_add_overflow(offset, size, &end)) return TarnelError::out_of_bounds(offset, 0, elements().len());
  return elements().slice(offset, end);
}

TarnelResult<std::pair<uint64_t, uint64_t>> ListViewArray::referenced_element_bounds(ExecutionCtx& ctx) const {
  if (len() == 0) return TarnelError::other("referenced_element_bounds requires a non-empty array");
  if (is_zero_copy_to_list()) {
    // Rows back to back in order: the first row starts the range, the last one ends it.
    TN_ASSIGN_OR_RETURN(const uint64_t start, offset_at(0, ctx));
    TN_ASSIGN_OR_RETURN(const uint64_t last, offset_at(len() - 1, ctx));
    TN_ASSIGN_OR_RETURN(const uint64_t last_size, size_at(len() - 1, ctx));
    return std::pair<uint64_t, uint64_t>{start, last + last_size};
  }
  TN_ASSIGN_OR_RETURN(Windows windows, read_windows(offsets(), sizes(), ctx));
  return visit_windows(windows, [](auto o, auto s) {
    uint64_t start = std::numeric_limits<uint64_t>::max();
    uint64_t end = 0;
    for (size_t i = 0; i < o.size(); ++i) {
      start = std::min<uint64_t>(start, o[i]);
      end = std::max<uint64_t>(end, uint64_t{o[i]} + s[i]);  // validated: no overflow
    }
    return std::pair<uint64_t, uint64_t>{start, end};
  });
}

TarnelResult<float> ListViewArray::element_density(ExecutionCtx& ctx) const {
  if (elements().is_empty()) return 1.0f;
  if (len() == 0) return 0.0f;
  TN_ASSIGN_OR_RETURN(Windows windows, read_windows(offsets(), sizes(), ctx));
  const unsigned __int128 total = visit_windows(windows, [](auto, auto s) {
    unsigned __int128 sum = 0;
    for (auto v : s) sum += v;
    return sum;
  });
  // Overlapping or repeated rows can reference more than there is.
  const float ratio = static_cast<float>(total) / static_cast<float>(elements().len());
  return std::min(ratio, 1.0f);
}

}  // namespace tarnel

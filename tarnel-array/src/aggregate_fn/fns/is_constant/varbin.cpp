// Constancy of string and binary values: inline values compare whole views,
// longer values their length and bytes wherever they are stored.
#include <cstring>

#include "../view_bytes.hpp"
#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"

namespace tarnel {

TarnelResult<bool> varbinview_is_constant(const VarBinViewArray& array) {
  const std::span<const BinaryView> views = array.views().first(std::min<uint64_t>(array.views().size(), array.len()));
  if (views.empty()) tarnel_stop("Must have at least one value");
  const BinaryView& first = views[0];
  if (first.is_inlined()) {
    for (const BinaryView& view : views.subspan(1)) {
      if (!(view == first)) return false;
    }
    return true;
  }
  const aggregate_fn_detail::ViewBytes bytes_of(array.data());
  TN_ASSIGN_OR_RETURN(std::span<const uint8_t> expected, bytes_of(first));
  for (const BinaryView& view : views.subspan(1)) {
    if (view.len() != first.len()) return false;
    TN_ASSIGN_OR_RETURN(std::span<const uint8_t> bytes, bytes_of(view));
    if (std::memcmp(bytes.data(), expected.data(), expected.size()) != 0) return false;
  }
  return true;
}

}  // namespace tarnel

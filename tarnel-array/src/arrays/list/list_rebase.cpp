// Rebasing a list so that its offsets start at zero and its elements hold
// only what its rows use: the compressor sees exactly the data a slice keeps.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

TarnelResult<ListArray> ListArray::rebase_offsets(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(const uint64_t first, offset_at(0, ctx));
  TN_ASSIGN_OR_RETURN(const uint64_t last, offset_at(len(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef elements, this->elements().slice(first, last));
  if (elements.is_canonical()) {
    TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(elements), ctx));
    TN_ASSIGN_OR_RETURN(Canonical compacted, std::move(canonical).compact(ctx));
    elements = std::move(compacted).into_array();
  } else if (std::optional<ListArray> nested = ListArray::from_array(elements)) {
    TN_ASSIGN_OR_RETURN(ListArray rebased, nested->rebase_offsets(ctx));
    elements = std::move(rebased).into_array();
  }
  // The first offset as a value of the offsets' own type, so the difference keeps it.
  TN_ASSIGN_OR_RETURN(Scalar first_offset, offsets().scalar_at(0, ctx));
  const uint64_t noffsets = offsets().len();
  TN_ASSIGN_OR_RETURN(ArrayRef rebased_offsets,
                      binary_array(offsets(), ConstantArray::make(std::move(first_offset), noffsets), Operator::Sub));
  // The rows keep their lengths and the elements start at the first offset:
  // the parts are consistent without another pass over the offsets.
  return ListArray::new_unchecked(std::move(elements), std::move(rebased_offsets), validity());
}

}  // namespace tarnel

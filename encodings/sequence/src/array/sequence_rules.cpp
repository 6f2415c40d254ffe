// Parents rewritten from the two numbers: a cast becomes a sequence of the
// target type, a membership test against a constant list a boolean array, a
// slice a shorter sequence.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/list_contains/list_contains.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/sequence/sequence.hpp"
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

namespace {

TarnelResult<std::optional<ArrayRef>> slice_sequence(const ArrayRef& child, uint64_t start, uint64_t end) {
  const SequenceData& data = child.data<Sequence>();
  return std::optional<ArrayRef>(SequenceArray::new_unchecked(SequenceArray::value_at(data, start), data.multiplier,
                                                              data.base.ptype(), child.dtype().nullability(),
                                                              end - start));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Sequence::reduce_parent(const Data&, const ArrayRef& child,
                                                              const ArrayRef& parent, size_t slot) {
  if (parent.is<ScalarFn>()) {
    if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<Sequence>(child, parent, &sequence_cast);
    if (parent.encoding_id() == ListContainsFn::id() && slot == 1) {
      const ArrayRef& list = parent.slots()[0];
      if (!list) tarnel_stop("ScalarFnArray child slot");
      return sequence_list_contains(list, child);
    }
    return std::optional<ArrayRef>();
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_sequence);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::sequence

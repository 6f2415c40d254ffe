// A cast to another integer type or nullability is a sequence of the cast
// base and multiplier. Where those two numbers or the new sequence do not fit
// the target (a negative step into an unsigned type, a step whose product with
// the length overflows although each value fits) the rule declines: the
// general cast then decides on the values themselves, so a cast that is legal
// for every row still succeeds.
#include "tarnel/sequence/sequence_compute.hpp"

namespace tarnel::sequence {

TarnelResult<std::optional<ArrayRef>> sequence_cast(const ArrayRef& array, const DType& target) {
  const SequenceData* data = array.data_if<Sequence>();
  if (data == nullptr || !target.is_primitive() || !ptype_is_int(target.as_ptype())) return std::optional<ArrayRef>();
  const PType ptype = target.as_ptype();
  if (ptype == data->base.ptype() && target.nullability() == array.dtype().nullability()) {
    return std::optional<ArrayRef>();
  }
  TarnelResult<ArrayRef> cast = SequenceArray::try_new(data->base, data->multiplier, ptype, target.nullability(),
                                                       array.len());
  if (!cast.ok()) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(std::move(cast).value());
}

}  // namespace tarnel::sequence

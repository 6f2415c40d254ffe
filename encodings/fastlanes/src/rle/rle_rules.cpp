// A cast above a run-length array that no value can fail moves onto its
// values (the run values) and its indices (the nullability); the chunk
// structure stays.
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "tarnel/fastlanes/rle.hpp"

namespace tarnel::fastlanes {

namespace {

// Every run value is cast, also those no row reads (a damaged file's, or
// any another writer leaves), so only casts no value can fail move onto
// them; the others decode first.
TarnelResult<std::optional<ArrayRef>> rle_cast(const ArrayRef& child, const DType& target) {
  const RLEArray array = *RLEArray::from_array(child);
  if (!target.is_primitive() || !cast_never_fails(array.values().dtype(), target.as_nonnullable())) {
    return std::optional<ArrayRef>();
  }
  TN_ASSIGN_OR_RETURN(ArrayRef values, array.values().cast(target.as_nonnullable()));
  TN_ASSIGN_OR_RETURN(ArrayRef indices,
                      array.indices().cast(array.indices().dtype().with_nullability(target.nullability())));
  TN_ASSIGN_OR_RETURN(ArrayRef out, RLEArray::try_new(std::move(values), std::move(indices),
                                                      array.values_idx_offsets(), array.offset(), array.len()));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> RLE::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                         size_t) {
  if (parent.is<ScalarFn>() && parent.encoding_id() == CastFn::id()) return reduce_cast_parent<RLE>(child, parent, &rle_cast);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::fastlanes

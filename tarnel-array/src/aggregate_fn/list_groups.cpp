#include "aggregate_fn/stats_util.hpp"
#include "tarnel/array/aggregate_fn/list_groups.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execute_to_buffer.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

namespace {

// Non-negative integers of any type, read as u64; a negative one fails with
// `negative`, as a list view read from outside may hold one. A null among
// them fails as well: no range can be read from it.
TarnelResult<std::vector<uint64_t>> to_u64(const ArrayRef& integers, const char* negative, ExecutionCtx& ctx) {
  const DType& dtype = integers.dtype();
  if (!dtype.is_primitive() || !ptype_is_int(dtype.as_ptype())) {
    return TarnelError::invalid_argument(fmt::format("list offsets and sizes must be integers, got {}", dtype));
  }
  const PType ptype = dtype.as_ptype();
  std::vector<uint64_t> out;
  TarnelResult<void> failure = ok();
  match_each_integer_ptype(ptype, [&]<class T>() {
    TarnelResult<Buffer<T>> values = execute_to_buffer<T>(integers, ctx);
    if (!values.ok()) {
      failure = std::move(values).take_error();
      return;
    }
    out.reserve(values->len());
    for (const T v : values->as_slice()) {
      if constexpr (std::is_signed_v<T>) {
        if (v < 0 && failure.ok()) failure = TarnelError::invalid_argument(negative);
      }
      out.push_back(static_cast<uint64_t>(v));
    }
  });
  TN_TRY(std::move(failure));
  return out;
}

}  // namespace

std::optional<ListGroups> ListGroups::from_array(ArrayRef array) {
  if (array.is<ListView>()) return ListGroups(std::move(array), false);
  if (array.is<FixedSizeList>()) return ListGroups(std::move(array), true);
  return std::nullopt;
}

const ArrayRef& ListGroups::elements() const {
  if (fixed_size_) return FixedSizeListArray::elements(array_);
  return ListViewArray::from_array(array_)->elements();
}

TarnelResult<ListGroups> ListGroups::with_elements(ArrayRef elements) const {
  if (fixed_size_) {
    ArrayRef rebuilt = FixedSizeListArray::rebuild(array_, std::move(elements), FixedSizeListArray::validity(array_));
    return ListGroups(std::move(rebuilt), true);
  }
  const ListViewArray lists = *ListViewArray::from_array(array_);
  ArrayRef rebuilt = ListViewArray::new_unchecked(std::move(elements), lists.offsets(), lists.sizes(),
                                                  lists.validity(), lists.is_zero_copy_to_list())
                         .into_array();
  return ListGroups(std::move(rebuilt), false);
}

TarnelResult<Mask> ListGroups::validity_mask(ExecutionCtx& ctx) const {
  TN_ASSIGN_OR_RETURN(Validity validity, array_.validity());
  return aggregate_fn_detail::checked_mask(validity, array_.len(), ctx);
}

TarnelResult<GroupRanges> GroupRanges::from_groups(const ListGroups& groups, ExecutionCtx& ctx) {
  if (groups.is_fixed_size()) return fixed(groups.len(), FixedSizeListArray::list_size(groups.array()));
  const ListViewArray lists = *ListViewArray::from_array(groups.array());
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> offsets, to_u64(lists.offsets(), "Offset value is not usize", ctx));
  // Sizes take the offsets' type: a size no offset could reach fails the cast.
  TN_ASSIGN_OR_RETURN(ArrayRef sizes_as_offsets, cast_to(lists.sizes(), lists.offsets().dtype(), &ctx.session()));
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> sizes, to_u64(sizes_as_offsets, "Size value is not usize", ctx));
  if (offsets.size() != sizes.size()) return TarnelError::invalid_argument("list offsets and sizes differ in length");
  std::vector<std::pair<uint64_t, uint64_t>> ranges(offsets.size());
  for (size_t i = 0; i < offsets.size(); ++i) ranges[i] = {offsets[i], sizes[i]};
  return explicit_ranges(std::move(ranges));
}

std::pair<uint64_t, uint64_t> GroupRanges::range(uint64_t i) const {
  if (i >= count_) tarnel_stop("range index out of bounds");
  if (ranges_.empty()) return {i * size_, size_};
  return ranges_[i];
}

}  // namespace tarnel

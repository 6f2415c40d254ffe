// Slices, filters and takes of a variant array move into both of its children.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"

namespace tarnel {

namespace {

// The dereference without a test relies on the child being the Variant array that reduce_parent
// was called for; the filter and take helpers below rely on the same.
TarnelResult<std::optional<ArrayRef>> slice_variant(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, VariantArray::from_array(child)->slice(start, end));
  return std::optional<ArrayRef>(std::move(sliced));
}

TarnelResult<std::optional<ArrayRef>> filter_variant(const ArrayRef& child, const Mask& mask) {
  TN_ASSIGN_OR_RETURN(ArrayRef kept, VariantArray::from_array(child)->filter(mask));
  return std::optional<ArrayRef>(std::move(kept));
}

TarnelResult<std::optional<ArrayRef>> take_variant(const ArrayRef& child, const ArrayRef& codes) {
  TN_ASSIGN_OR_RETURN(ArrayRef taken, VariantArray::from_array(child)->take(codes));
  return std::optional<ArrayRef>(std::move(taken));
}

}  // namespace

// Gives the matching adaptor the helper that does the work on the unwrapped child. An empty result
// means no rewrite for this kind of parent. A Dict parent counts as a take, with its codes as the
// row indices.
TarnelResult<std::optional<ArrayRef>> Variant::reduce_parent(const Data&, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot) {
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_variant);
  if (parent.is<Filter>()) return reduce_filter_parent(child, parent, slot, &filter_variant);
  if (parent.is<Dict>()) return adaptor_detail::reduce_take_parent(child, parent, slot, &take_variant);
  return std::optional<ArrayRef>();
}

// Both children are cut by the same range, so row i of the typed child still describes row i of
// the core. Without a shredded child, typed stays a null reference and the result is unshredded
// too.
TarnelResult<ArrayRef> VariantArray::slice(uint64_t start, uint64_t end) const {
  TN_ASSIGN_OR_RETURN(ArrayRef core, core_storage().slice(start, end));
  ArrayRef typed;
  if (shredded()) {
    TN_ASSIGN_OR_RETURN(typed, shredded().slice(start, end));
  }
  return try_new(std::move(core), std::move(typed));
}

// One mask is applied to both children; filtering just one would pair typed values with the core
// values of other rows.
TarnelResult<ArrayRef> VariantArray::filter(const Mask& mask) const {
  TN_ASSIGN_OR_RETURN(ArrayRef core, core_storage().filter(mask));
  ArrayRef typed;
  if (shredded()) {
    TN_ASSIGN_OR_RETURN(typed, shredded().filter(mask));
  }
  return try_new(std::move(core), std::move(typed));
}

// The same indices go to both children, so repeated or reordered rows stay paired.
TarnelResult<ArrayRef> VariantArray::take(const ArrayRef& indices) const {
  TN_ASSIGN_OR_RETURN(ArrayRef core, core_storage().take(indices));
  ArrayRef typed;
  if (shredded()) {
    TN_ASSIGN_OR_RETURN(typed, shredded().take(indices));
  }
  return try_new(std::move(core), std::move(typed));
}

}  // namespace tarnel

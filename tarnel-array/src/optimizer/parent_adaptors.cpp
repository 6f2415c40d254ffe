/*
 * Stands between the optimizer or executor and an encoding's take, filter and slice kernels. Each
 * adaptor is called on a child, checks that the parent is the operation it serves, and answers the
 * trivial cases itself. The encoding's kernel therefore sees only work that is neither empty nor,
 * for filter and slice, the whole child. An empty optional means that no rewrite applies. The take
 * and slice adaptors come in pairs that share one template, differing in whether the kernel
 * receives an execution context.
 */
#include "tarnel/array/optimizer/parent_adaptors.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::adaptor_detail {

namespace {

const std::optional<ArrayRef> kDecline{};

TarnelResult<std::optional<ArrayRef>> empty_of(const DType& dtype) {
  TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype));
  return std::optional<ArrayRef>(std::move(empty).into_array());
}

template <class Take>
TarnelResult<std::optional<ArrayRef>> take_parent_with(const ArrayRef& child, const ArrayRef& parent,
                                                       size_t child_index, const Take& take) {
  // A take appears as a Dict parent whose values sit in slot 1. The codes are a child of the same
  // Dict, so the index check stops them from being treated as values.
  if (child_index != 1 || !parent.is<Dict>()) return kDecline;
  const ArrayRef& codes = DictArray::from_array(parent)->codes();
  // This test comes before the one for empty values, so taking nothing from nothing gives an empty
  // array and not a constant. The dtype depends on codes and values together.
  if (codes.is_empty()) return empty_of(DictArray::dtype_for(codes.dtype(), child.dtype()));
  // Non-empty codes into empty values can only all be null.
  if (child.is_empty()) {
    // The values may be non-nullable, so the dtype is widened before a null scalar is made of it.
    // The result has one row per code.
    return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(child.dtype().as_nullable()), codes.len()));
  }
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> taken, take(codes));
  // Statistics are derived only when the kernel produced an array, and a failure here fails the
  // whole take.
  if (taken) TN_TRY(DictArray::derive_stats(child, *taken, codes));
  return taken;
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> take_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                                  ExecutionCtx& ctx, TakeFn take) {
  return take_parent_with(child, parent, child_index, [&](const ArrayRef& codes) { return take(child, codes, ctx); });
}

TarnelResult<std::optional<ArrayRef>> reduce_take_parent(const ArrayRef& child, const ArrayRef& parent,
                                                         size_t child_index, ReduceTakeFn take) {
  return take_parent_with(child, parent, child_index, [&](const ArrayRef& codes) { return take(child, codes); });
}

TarnelResult<std::optional<ArrayRef>> filter_parent(const ArrayRef& child, const ArrayRef& parent,
                                                    size_t child_index, ExecutionCtx& ctx, FilterFn filter) {
  const FilterData* data = parent.data_if<Filter>();
  if (data == nullptr) return kDecline;
  TN_ASSERT(child_index == 0, "a filter has one child");
  const Mask& mask = data->mask;
  // A zero-length mask also has true_count equal to len, so the length test sends it on to the
  // empty case. With 4 rows, 4 set bits return the child itself, 0 give an empty array, and 1 to 3
  // reach the kernel.
  if (mask.len() > 0 && mask.true_count() == mask.len()) return std::optional<ArrayRef>(child);
  if (mask.true_count() == 0) return empty_of(child.dtype());
  return filter(child, mask, ctx);
}

namespace {

template <class Slice_>
TarnelResult<std::optional<ArrayRef>> slice_parent_with(const ArrayRef& child, const ArrayRef& parent,
                                                        size_t child_index, const Slice_& slice) {
  const SliceData* data = parent.data_if<Slice>();
  if (data == nullptr) return kDecline;
  TN_ASSERT(child_index == 0, "a slice has one child");
  // For a child of 10 rows, 0..10 returns the child, 3..3 gives an empty array and 3..7 reaches
  // the kernel, which can thus rely on start < end.
  if (data->start == 0 && data->end == child.len()) return std::optional<ArrayRef>(child);
  if (data->start >= data->end) return empty_of(child.dtype());
  return slice(data->start, data->end);
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> slice_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                                   SliceFn slice) {
  return slice_parent_with(child, parent, child_index,
                           [&](uint64_t start, uint64_t end) { return slice(child, start, end); });
}

TarnelResult<std::optional<ArrayRef>> slice_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index,
                                                   ExecutionCtx& ctx, SliceCtxFn slice) {
  return slice_parent_with(child, parent, child_index,
                           [&](uint64_t start, uint64_t end) { return slice(child, start, end, ctx); });
}

}  // namespace tarnel::adaptor_detail

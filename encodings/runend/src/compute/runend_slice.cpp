// A slice keeps the runs it touches and moves the offset; a slice inside one
// run whose value is at hand is a constant. No row is decoded.
//
// A rewrite carries no context, so it executes nothing: ends that are not
// primitive leave the slice as it is, and the executor's kernel below answers
// it with the caller's context.
#include <fmt/format.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/optimizer/kernels.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "compute/runend_window.hpp"
#include "runend_registration.hpp"
#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend {

namespace {

// Value `index` of `values` when it can be read without executing anything:
// a constant, or a primitive array whose validity needs no read.
std::optional<Scalar> value_at_hand(const ArrayRef& values, uint64_t index) {
  if (std::optional<Scalar> constant = as_constant(values)) return constant;
  const std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(values);
  if (!primitive) return std::nullopt;
  switch (primitive->validity().kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: break;
    case Validity::Kind::AllInvalid: return Scalar::null(values.dtype());
    case Validity::Kind::Array: return std::nullopt;
  }
  return match_each_ptype(primitive->ptype(), [&]<class T>() {
    return Scalar::primitive(primitive->as_slice<T>()[index], values.dtype().nullability());
  });
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> runend_slice(const ArrayRef& array, uint64_t start, uint64_t end,
                                                   ExecutionCtx* ctx) {
  const RunEndArray view = *RunEndArray::from_array(array);
  // No run to search (only an array of no rows is without runs).
  if (view.num_runs() == 0) {
    TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(array.dtype()));
    return std::optional<ArrayRef>(std::move(empty).into_array());
  }
  // An empty range is searched like any other: inside a run it is a constant
  // of no rows, on an inner run end a run-end array without runs.
  const uint64_t length = end > start ? end - start : 0;
  const uint64_t offset = view.offset();
  TN_ASSIGN_OR_RETURN(auto range, detail::run_range(view, offset + start, offset + end, ctx));
  if (!range) return std::optional<ArrayRef>();
  const auto [first, last] = *range;
  if (last == first + 1) {
    std::optional<Scalar> value = value_at_hand(view.values(), first);
    if (!value && ctx != nullptr) {
      TN_ASSIGN_OR_RETURN(value, view.values().scalar_at(first, *ctx));
    }
    if (value) return std::optional<ArrayRef>(ConstantArray::make(std::move(*value), length));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_ends, view.ends().slice(first, last));
  TN_ASSIGN_OR_RETURN(ArrayRef values, view.values().slice(first, last));
  return std::optional<ArrayRef>(
      RunEndArray::new_unchecked(std::move(sliced_ends), std::move(values), offset + start, length));
}

namespace {

// The slice kernel the executor runs with its context: a run's value is read
// even when it is not at hand, and encoded ends are decoded first. Searched
// in place they would be read one end at a time, and one end of an encoded
// array may cost a decode of all the values around it (a page): a search
// of a long array of ends decoded it some forty times over.
struct RunEndSliceKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("RunEndSliceKernel"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t,
                                                              ExecutionCtx& ctx) {
    if (!child.is<RunEnd>()) return std::optional<ArrayRef>();
    const SliceData* slice = parent.data_if<Slice>();
    if (slice == nullptr) return std::optional<ArrayRef>();
    const RunEndArray view = *RunEndArray::from_array(child);
    if (view.ends().is_canonical()) return runend_slice(child, slice->start, slice->end, &ctx);
    TN_ASSIGN_OR_RETURN(ArrayRef ends, execute_until_canonical(view.ends(), ctx));
    const ArrayRef decoded = RunEndArray::new_unchecked(std::move(ends), view.values(), view.offset(), view.len());
    return runend_slice(decoded, slice->start, slice->end, &ctx);
  }
};

}  // namespace

void register_runend_slice(const EncodingTables& tables) {
  tables.execute_parent(Slice::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, RunEndSliceKernel>());
}

}  // namespace tarnel::runend

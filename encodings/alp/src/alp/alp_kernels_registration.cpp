// The execute-parent kernels of ALP arrays and the NaN count, registered in
// a fixed order: compare, filter, mask, slice, take.
#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>

#include "alp_registration.hpp"
#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compute.hpp"

namespace tarnel::alp {

namespace {

using Answer = TarnelResult<std::optional<ArrayRef>>;

struct ALPKernels {
  using Encoding = ALP;
  static constexpr std::string_view name = "ALP";
  static Answer compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op, ExecutionCtx& ctx) {
    return alp_compare(array, other, op, ctx);
  }
  static Answer filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    return alp_filter(array, mask, ctx);
  }
  static Answer take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx& ctx) {
    return alp_take(values, codes, ctx);
  }
};

// A mask parent whose input is the ALP array: the mask of any form is
// applied to the encoded child and the patches.
struct ALPMaskKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("MaskExecuteAdaptor(ALP)"); }
  static Answer execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<ALP>() || child_index != 0 || parent.encoding_id() != MaskFn::id()) return std::optional<ArrayRef>();
    const ArraySlots& args = parent.slots();
    if (args.size() < 2 || !args[1]) return TarnelError::other("Mask expression must have 2 children");
    return alp_mask(child, args[1], ctx);
  }
};

// A slice parent: the full range is the array, an empty one an empty array.
struct ALPSliceKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("SliceExecuteAdaptor(ALP)"); }
  static Answer execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t, ExecutionCtx& ctx) {
    const SliceData* range = parent.data_if<Slice>();
    if (!child.is<ALP>() || range == nullptr) return std::optional<ArrayRef>();
    if (range->start == 0 && range->end == child.len()) return std::optional<ArrayRef>(child);
    if (range->start >= range->end) {
      TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(child.dtype()));
      return std::optional<ArrayRef>(std::move(empty).into_array());
    }
    return alp_slice(child, range->start, range->end, ctx);
  }
};

// The NaN values of an ALP array are among its patches: a NaN never
// round-trips through an integer.
TarnelResult<std::optional<Scalar>> alp_nan_count(const AggregateFnRef& function, const ArrayRef& array,
                                                  ExecutionCtx& ctx) {
  if (function.options_if<NanCountAggregate>() == nullptr || !array.is<ALP>()) return std::optional<Scalar>();
  const std::optional<Patches> patches = ALPArray::patches(array);
  if (!patches) return std::optional<Scalar>(Scalar::from_u64(0));
  TN_ASSIGN_OR_RETURN(uint64_t count, nan_count(patches->values(), ctx));
  return std::optional<Scalar>(Scalar::from_u64(count));
}

constinit const AggregateKernel kALPNanCount{"ALPNanCountKernel", &alp_nan_count};

}  // namespace

void register_alp_kernels(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), ALP::id(), execute_parent_kernel<CompareExecuteAdaptor<ALPKernels>>());
  tables.execute_parent(Filter::id(), ALP::id(), execute_parent_kernel<FilterExecuteAdaptor<ALPKernels>>());
  tables.execute_parent(MaskFn::id(), ALP::id(), execute_parent_kernel<ALPMaskKernel>());
  tables.execute_parent(Slice::id(), ALP::id(), execute_parent_kernel<ALPSliceKernel>());
  tables.execute_parent(Dict::id(), ALP::id(), execute_parent_kernel<TakeExecuteAdaptor<ALPKernels>>());
  tables.aggregate(ALP::id(), NanCountAggregate::id(), kALPNanCount);
}

}  // namespace tarnel::alp

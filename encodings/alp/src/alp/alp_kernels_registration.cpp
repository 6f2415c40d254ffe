// The execute-parent kernels of ALP arrays, each a generic adaptor over the
// encoding's operation, and the NaN count, registered in a fixed order:
// compare, between (of patched arrays; the unpatched reduce), filter, mask,
// slice, take.
#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask_adaptor.hpp>

#include "alp_registration.hpp"
#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_compute.hpp"

namespace tarnel::alp {

namespace {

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
  tables.execute_parent(BinaryFn::id(), ALP::id(),
                        registered_execute_parent_kernel<ALP, CompareExecuteAdaptor<ALPKernels>>());
  tables.execute_parent(BetweenFn::id(), ALP::id(),
                        registered_execute_parent_kernel<ALP, BetweenExecuteAdaptor<ALPPatchedBetween>>());
  tables.execute_parent(Filter::id(), ALP::id(), registered_execute_parent_kernel<ALP, FilterExecuteAdaptor<ALPKernels>>());
  tables.execute_parent(MaskFn::id(), ALP::id(), registered_execute_parent_kernel<ALP, MaskExecuteAdaptor<ALPKernels>>());
  tables.execute_parent(Slice::id(), ALP::id(), registered_execute_parent_kernel<ALP, SliceExecuteAdaptor<ALPKernels>>());
  tables.execute_parent(Dict::id(), ALP::id(), registered_execute_parent_kernel<ALP, TakeExecuteAdaptor<ALPKernels>>());
  tables.aggregate(ALP::id(), NanCountAggregate::id(), kALPNanCount);
}

}  // namespace tarnel::alp

// Aggregates of a sparse array from its fill value and its patch values,
// never from the expanded rows. Sum, min_max and nan_count feed a fresh
// accumulator of the same function, so their arithmetic (checked sums, NaN
// rules, order) is the function's own and the partial merges like any other.
#include <tarnel/array/aggregate_fn/accumulator.hpp>
#include <tarnel/array/aggregate_fn/fns/counts.hpp>
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/fns/sum.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse.hpp"

namespace tarnel {

namespace {

using Answer = TarnelResult<std::optional<Scalar>>;

// "SparseSumKernel": the fill value times the unpatched rows first, then the
// patch values. A float sum adds in row order: with a fill that adds
// something, the rows are summed as they stand.
Answer sparse_sum(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<SparseArray> sparse = SparseArray::from_array(array);
  if (!function.is<SumAggregate>() || !sparse) return std::optional<Scalar>();
  const Scalar& fill = sparse->fill_value();
  if (array.dtype().is_primitive() && ptype_is_float(array.dtype().as_ptype()) && !fill.is_null() &&
      tarnel_expect(fill.as_primitive().pvalue(), "checked non-null").cast_f64() != 0.0) {
    return std::optional<Scalar>();
  }
  const Patches patches = sparse->patches();
  TN_ASSIGN_OR_RETURN(AccumulatorRef sum, function.accumulator(array.dtype()));
  const uint64_t unpatched = array.len() - patches.num_patches();
  if (unpatched > 0) TN_TRY(sum->accumulate(ConstantArray::make(sparse->fill_value(), unpatched), ctx));
  TN_TRY(sum->accumulate(patches.values(), ctx));
  TN_ASSIGN_OR_RETURN(Scalar partial, sum->partial_scalar());
  return std::optional<Scalar>(std::move(partial));
}

// "SparseMinMaxKernel": the patch values, then one row of a valid fill value.
Answer sparse_min_max(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<SparseArray> sparse = SparseArray::from_array(array);
  if (!function.is<MinMaxAggregate>() || !sparse) return std::optional<Scalar>();
  const Patches patches = sparse->patches();
  TN_ASSIGN_OR_RETURN(AccumulatorRef extremes, function.accumulator(array.dtype()));
  TN_TRY(extremes->accumulate(patches.values(), ctx));
  if (patches.num_patches() < array.len() && !sparse->fill_value().is_null()) {
    TN_TRY(extremes->accumulate(ConstantArray::make(sparse->fill_value(), 1), ctx));
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, extremes->partial_scalar());
  return std::optional<Scalar>(std::move(partial));
}

// "SparseNanCountKernel": float arrays only, declined before any work.
Answer sparse_nan_count(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<SparseArray> sparse = SparseArray::from_array(array);
  if (!function.is<NanCountAggregate>() || !sparse) return std::optional<Scalar>();
  if (!array.dtype().is_primitive() || !ptype_is_float(array.dtype().as_ptype())) return std::optional<Scalar>();
  const Patches patches = sparse->patches();
  TN_ASSIGN_OR_RETURN(AccumulatorRef nans, function.accumulator(array.dtype()));
  const uint64_t unpatched = array.len() - patches.num_patches();
  if (unpatched > 0) TN_TRY(nans->accumulate(ConstantArray::make(sparse->fill_value(), unpatched), ctx));
  TN_TRY(nans->accumulate(patches.values(), ctx));
  TN_ASSIGN_OR_RETURN(Scalar partial, nans->partial_scalar());
  return std::optional<Scalar>(std::move(partial));
}

// "SparseNullCountKernel": the unpatched rows of a null fill plus the null patch values.
Answer sparse_null_count(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<SparseArray> sparse = SparseArray::from_array(array);
  if (!function.is<NullCountAggregate>() || !sparse) return std::optional<Scalar>();
  const Patches patches = sparse->patches();
  const uint64_t fill_nulls = sparse->fill_value().is_null() ? array.len() - patches.num_patches() : 0;
  TN_ASSIGN_OR_RETURN(uint64_t value_nulls, null_count(patches.values(), ctx));
  return std::optional<Scalar>(Scalar::from_u64(fill_nulls + value_nulls));
}

// "SparseIsConstantKernel": constant patch values equal to the fill value
// (when some row shows it).
Answer sparse_is_constant(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<SparseArray> sparse = SparseArray::from_array(array);
  if (!(function.id() == IsConstantAggregate::id()) || !sparse) return std::optional<Scalar>();
  const Patches patches = sparse->patches();
  TN_ASSIGN_OR_RETURN(bool constant, is_constant(patches.values(), ctx));
  if (constant && patches.num_patches() < array.len()) {
    TN_ASSIGN_OR_RETURN(Scalar first, patches.values().scalar_at(0, ctx));
    constant = first == sparse->fill_value();
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kSparseIsConstant{"SparseIsConstantKernel", &sparse_is_constant};
constinit const AggregateKernel kSparseSum{"SparseSumKernel", &sparse_sum};
constinit const AggregateKernel kSparseMinMax{"SparseMinMaxKernel", &sparse_min_max};
constinit const AggregateKernel kSparseNullCount{"SparseNullCountKernel", &sparse_null_count};
constinit const AggregateKernel kSparseNanCount{"SparseNanCountKernel", &sparse_nan_count};

}  // namespace

void register_sparse_aggregates(const EncodingTables& tables) {
  tables.aggregate(Sparse::id(), IsConstantAggregate::id(), kSparseIsConstant);
  tables.aggregate(Sparse::id(), SumAggregate::id(), kSparseSum);
  tables.aggregate(Sparse::id(), MinMaxAggregate::id(), kSparseMinMax);
  tables.aggregate(Sparse::id(), NullCountAggregate::id(), kSparseNullCount);
  tables.aggregate(Sparse::id(), NanCountAggregate::id(), kSparseNanCount);
}

}  // namespace tarnel

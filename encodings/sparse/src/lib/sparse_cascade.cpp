// The estimates and the child hand-off of the compressor's sparse schemes.
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>

#include "tarnel/sparse/sparse.hpp"
#include "tarnel/sparse/sparse_compress.hpp"

namespace tarnel {

namespace {

// Shared by both estimates, which treat the boundary differently: a null share must exceed it,
// while a top value's share may equal it.
constexpr double kDominant = 0.9;

}  // namespace

// Rows per kept value, or nothing when nulls do not dominate. For 100 rows, 10 values give a null
// share of exactly 0.9 and are declined; 9 values give 100 / 9, about 11.1.
std::optional<double> null_dominated_ratio(uint64_t len, uint64_t value_count) {
  if (value_count == 0 || len == 0) return std::nullopt;
  const uint64_t nulls = len - value_count;
  if (static_cast<double>(nulls) / static_cast<double>(len) <= kDominant) return std::nullopt;
  return static_cast<double>(len) / static_cast<double>(value_count);
}

std::optional<double> most_frequent_ratio(uint64_t value_count, uint64_t top_count) {
  // A top value that covers every value would leave no patches and a zero divisor below.
  if (value_count == 0 || top_count >= value_count) return std::nullopt;
  if (static_cast<double>(top_count) / static_cast<double>(value_count) < kDominant) return std::nullopt;
  // Values per patch: 90 of 100 equal to the top value leave 10 patches and a ratio of 10.
  return static_cast<double>(value_count) / static_cast<double>(value_count - top_count);
}

TarnelResult<ArrayRef> sparse_encode_cascading(const ArrayRef& array, const std::optional<Scalar>& fill,
                                               const SparseChildCompressor& values,
                                               const SparseChildCompressor& indices, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, sparse_encode(array, fill, ctx));
  const std::optional<SparseArray> sparse = SparseArray::from_array(encoded);
  // `sparse_encode` can also answer with a constant or with the input itself; there are then no
  // patches to hand on, and neither compressor is called.
  if (!sparse) return encoded;
  const Patches patches = sparse->patches();
  ArrayRef new_values = patches.values();
  // The values compressor is optional, and without it the patch values stay as encoded. The
  // indices compressor is called without such a test, so it must be set.
  if (values) {
    TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(new_values, ctx));
    TN_ASSIGN_OR_RETURN(new_values, values(std::move(plain).into_array()));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray positions, to_primitive(patches.indices(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef new_indices, indices(std::move(positions).into_array()));
  // Built through the checked constructor, so a compressor that changes the values' dtype makes
  // this an error.
  return SparseArray::try_new(std::move(new_indices), std::move(new_values), array.len(), sparse->fill_value());
}

}  // namespace tarnel

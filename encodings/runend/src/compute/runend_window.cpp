// The runs that hold rows of the array's window. The stored runs may reach
// beyond it (a slice moves only the offset), and a run may end where the one
// before it ends; their values are no row of the array, so functions and
// aggregates must not see them.
#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "runend_window.hpp"
#include "tarnel/runend/trimmed_run_ends.hpp"

namespace tarnel::runend::detail {

TarnelResult<std::optional<std::pair<uint64_t, uint64_t>>> run_range(const RunEndArray& array, uint64_t from,
                                                                     uint64_t to, ExecutionCtx* ctx) {
  using Range = std::optional<std::pair<uint64_t, uint64_t>>;
  uint64_t first = 0;
  uint64_t last = 0;
  if (const std::optional<PrimitiveArray> ends = PrimitiveArray::from_array(array.ends())) {
    TN_ASSIGN_OR_RETURN(first, find_physical_index(*ends, from));
    TN_ASSIGN_OR_RETURN(last, find_slice_end_index(*ends, to));
  } else if (ctx != nullptr) {
    TN_ASSIGN_OR_RETURN(first, find_physical_index(array.ends(), from, *ctx));
    TN_ASSIGN_OR_RETURN(last, find_slice_end_index(array.ends(), to, *ctx));
  } else {
    return Range();
  }
  // An empty range at an inner run end holds no run.
  if (last < first || (last == first && from < to)) {
    return TarnelError::other(fmt::format("run ends do not cover positions {}..{} of the RunEndArray", from, to));
  }
  return Range(std::pair(first, last));
}

TarnelResult<std::optional<RunEndArray>> window_runs(const RunEndArray& array, ExecutionCtx* ctx) {
  const uint64_t runs = array.num_runs();
  if (runs == 0 || array.len() == 0) return std::optional<RunEndArray>(array);
  TN_ASSIGN_OR_RETURN(auto range, run_range(array, array.offset(), array.offset() + array.len(), ctx));
  if (!range) return std::optional<RunEndArray>();
  const auto [first, last] = *range;
  if (first == 0 && last == runs) return std::optional<RunEndArray>(array);
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_ends, array.ends().slice(first, last));
  TN_ASSIGN_OR_RETURN(ArrayRef values, array.values().slice(first, last));
  return RunEndArray::from_array(
      RunEndArray::new_unchecked(std::move(sliced_ends), std::move(values), array.offset(), array.len()));
}

ArrayRef over_runs(const RunEndArray& runs, ArrayRef values) {
  return RunEndArray::new_unchecked(runs.ends(), std::move(values), runs.offset(), runs.len());
}

namespace {

// One bit per run: whether it holds a row of the window. Primitive ends are
// read in place; others need `ctx` (none without it).
TarnelResult<std::optional<BitBuffer>> holding_runs(const RunEndArray& array, ExecutionCtx* ctx) {
  std::optional<PrimitiveArray> ends = PrimitiveArray::from_array(array.ends());
  if (!ends) {
    if (ctx == nullptr) return std::optional<BitBuffer>();
    TN_ASSIGN_OR_RETURN(ends, to_primitive(array.ends(), *ctx));
  }
  if (!ends->array().dtype().is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends->array().dtype()));
  }
  return match_each_unsigned_integer_ptype(ends->ptype(), [&]<class E>() -> TarnelResult<std::optional<BitBuffer>> {
    TN_ASSIGN_OR_RETURN(TrimmedRunEnds<E> walk, trimmed_run_ends<E>(ends->as_slice<E>(), array.offset(), array.len()));
    BitBufferMut bits = BitBufferMut::with_capacity(ends->len());
    uint64_t previous = 0;
    while (const std::optional<uint64_t> end = walk.next()) {
      bits.append(*end > previous);
      previous = *end;
    }
    TN_TRY(walk.status());
    return std::optional<BitBuffer>(std::move(bits).freeze());
  });
}

}  // namespace

TarnelResult<ArrayRef> row_values(const RunEndArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<BitBuffer> holding, holding_runs(array, &ctx));
  if (holding->true_count() == holding->len()) return array.values();
  return array.values().filter(Mask::from_bit_buffer(std::move(*holding)));
}

TarnelResult<std::optional<RunEndArray>> held_runs(const RunEndArray& array, ExecutionCtx* ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<BitBuffer> holding, holding_runs(array, ctx));
  if (!holding) return std::optional<RunEndArray>();
  if (holding->true_count() == holding->len()) return std::optional<RunEndArray>(array);
  // Without runs an array has no offset.
  const uint64_t offset = holding->true_count() == 0 ? 0 : array.offset();
  const Mask mask = Mask::from_bit_buffer(std::move(*holding));
  TN_ASSIGN_OR_RETURN(ArrayRef ends, array.ends().filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef values, array.values().filter(mask));
  return RunEndArray::from_array(RunEndArray::new_unchecked(std::move(ends), std::move(values), offset, array.len()));
}

TarnelResult<std::optional<RunEndArray>> runs_to_evaluate(const RunEndArray& array, bool may_fail, ExecutionCtx* ctx) {
  return may_fail ? held_runs(array, ctx) : window_runs(array, ctx);
}

}  // namespace tarnel::runend::detail

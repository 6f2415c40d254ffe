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

namespace tarnel::runend_detail {

TarnelResult<std::optional<RunEndArray>> window_runs(const RunEndArray& array) {
  const uint64_t runs = array.num_runs();
  if (runs == 0 || array.len() == 0) return std::optional<RunEndArray>(array);
  const std::optional<PrimitiveArray> ends = PrimitiveArray::from_array(array.ends());
  if (!ends) return std::optional<RunEndArray>();
  TN_ASSIGN_OR_RETURN(uint64_t first, find_physical_index(*ends, array.offset()));
  TN_ASSIGN_OR_RETURN(uint64_t last, find_slice_end_index(*ends, array.offset() + array.len()));
  if (first == 0 && last == runs) return std::optional<RunEndArray>(array);
  if (last <= first) return TarnelError::other("run ends do not cover the RunEndArray's rows");
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_ends, array.ends().slice(first, last));
  TN_ASSIGN_OR_RETURN(ArrayRef values, array.values().slice(first, last));
  return RunEndArray::from_array(
      RunEndArray::new_unchecked(std::move(sliced_ends), std::move(values), array.offset(), array.len()));
}

ArrayRef over_runs(const RunEndArray& runs, ArrayRef values) {
  return RunEndArray::new_unchecked(runs.ends(), std::move(values), runs.offset(), runs.len());
}

TarnelResult<ArrayRef> row_values(const RunEndArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray ends, to_primitive(array.ends(), ctx));
  if (!ends.array().dtype().is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends.array().dtype()));
  }
  TN_ASSIGN_OR_RETURN(BitBuffer holding, match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() -> TarnelResult<BitBuffer> {
    TN_ASSIGN_OR_RETURN(TrimmedRunEnds<E> walk, trimmed_run_ends<E>(ends.as_slice<E>(), array.offset(), array.len()));
    BitBufferMut bits = BitBufferMut::with_capacity(ends.len());
    uint64_t previous = 0;
    while (const std::optional<uint64_t> end = walk.next()) {
      bits.append(*end > previous);
      previous = *end;
    }
    TN_TRY(walk.status());
    return std::move(bits).freeze();
  }));
  if (holding.true_count() == holding.len()) return array.values();
  return array.values().filter(Mask::from_bit_buffer(std::move(holding)));
}

}  // namespace tarnel::runend_detail

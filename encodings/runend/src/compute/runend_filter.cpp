// Filter: few kept rows are taken at their runs; many keep the runs that
// still hold a row, with ends recounted from the kept rows, so the result
// stays run-end encoded.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

#include "runend_registration.hpp"
#include "runend_take_search.hpp"
#include "tarnel/runend/trimmed_run_ends.hpp"

namespace tarnel::runend {

namespace {

// Below this share of kept rows per run (or this few rows) the take is cheaper.
constexpr double kSparseRowsPerRun = 0.1;
// This limit holds whatever the number of runs: 24 rows kept out of 3 runs are 8 per run, yet they
// are still taken.
constexpr uint64_t kSparseRows = 24;

// `kept` has one bit per run walked and `ends` one entry per set bit, so values filtered by `kept`
// match `ends` in number.
template <class E>
struct FilteredRuns {
  BufferMut<E> ends;
  BitBufferMut kept;
};

// Per run, the kept rows it holds: a run keeping none is dropped, the others
// end at the running total of kept rows.
template <class E>
TarnelResult<FilteredRuns<E>> filter_run_ends(std::span<const E> ends, uint64_t offset, uint64_t length,
                                              const BitBuffer& rows) {
  // With ends {3, 5, 9}, offset 0 and rows 0, 2 and 7 kept, the runs hold 2, 0 and 1 kept rows:
  // `ends` becomes {2, 3} and `kept` 1, 0, 1.
  TN_ASSIGN_OR_RETURN(TrimmedRunEnds<E> walk, trimmed_run_ends<E>(ends, offset, length));
  FilteredRuns<E> out{BufferMut<E>::with_capacity(ends.size()), BitBufferMut::with_capacity(ends.size())};
  uint64_t start = 0;
  uint64_t total = 0;  // at most the length, which fits E
  while (const std::optional<uint64_t> end = walk.next()) {
    // The walk yields ends relative to the window, as the mask's rows are, so [start, end) indexes
    // the mask directly. An empty run counts zero and is dropped.
    const uint64_t kept = rows.true_count_range(start, *end);
    total += kept;
    // Skipping runs that keep nothing also keeps the new ends strictly increasing; pushing them
    // would repeat the previous total.
    if (kept > 0) out.ends.push(static_cast<E>(total));
    // Dropped runs append a bit too, since filter_dense applies these bits to the values by
    // position.
    out.kept.append(kept > 0);
    start = *end;
  }
  // The loop stops on an empty optional, which cannot carry an error, so a failed walk shows only
  // here.
  TN_TRY(walk.status());
  return out;
}

TarnelResult<ArrayRef> filter_dense(const RunEndArray& view, const MaskValues& mask, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray ends, to_primitive(view.ends(), ctx));
  if (!ends.array().dtype().is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends.array().dtype()));
  }
  return match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(FilteredRuns<E> runs,
                        filter_run_ends<E>(ends.as_slice<E>(), view.offset(), view.len(), mask.bit_buffer()));
    TN_ASSIGN_OR_RETURN(ArrayRef values, view.values().filter(Mask::from_bit_buffer(std::move(runs.kept).freeze())));
    ArrayRef new_ends = PrimitiveArray::from_buffer_mut(std::move(runs.ends), Validity::non_nullable()).into_array();
    // The new ends count from the first kept row, so the old offset must not be carried over; the
    // last end equals the mask's true count.
    return RunEndArray::new_unchecked(std::move(new_ends), std::move(values), 0, mask.true_count());
  });
}

// Maps each kept row to the run holding it and takes that run's value, so the result has one value
// per kept row and no run ends. With ends {3, 5, 9}, rows 0 and 7 lie in runs 0 and 2.
TarnelResult<ArrayRef> filter_sparse(const RunEndArray& view, const MaskValues& mask, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray ends, to_primitive(view.ends(), ctx));
  const std::vector<uint64_t>& kept = mask.indices();
  // Kept rows come from a mask and none is null, hence an all-true validity for the positions.
  const Mask all = Mask::new_true(kept.size());
  const detail::CheckedIndices<uint64_t> positions{std::span<const uint64_t>(kept), all, kept.size(), true};
  const RunEndTakeStrategy strategy = choose_take_strategy(kept.size(), true, ends.len(), view.len());
  TN_ASSIGN_OR_RETURN(ArrayRef runs,
                      detail::physical_indices<uint64_t>(ends, view.offset(), view.len(), positions, strategy));
  return view.values().take(runs);
}

// Fits runend_filter to the adaptor's interface; it never declines, so the outcome is an array or
// an error.
struct RunEndFilter {
  using Encoding = RunEnd;
  static constexpr std::string_view name = "RunEnd";
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, runend_filter(array, mask, ctx));
    return std::optional<ArrayRef>(std::move(kept));
  }
};

}  // namespace

TarnelResult<ArrayRef> runend_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
  const RunEndArray view = *RunEndArray::from_array(array);
  const MaskValues* values = mask.values();
  // The mask must hold explicit bits; a caller handing over one without them stops the program.
  if (values == nullptr) tarnel_expect_failed("FilterKernel precondition: mask is Mask::Values");
  if (mask.len() != array.len()) return TarnelError::other("mask length must equal the array's length");
  const uint64_t num_runs = view.num_runs();
  // This also keeps the division below from having a zero divisor.
  if (num_runs == 0) return TarnelError::other("cannot filter rows of a RunEndArray without runs");
  const double per_run = static_cast<double>(values->true_count()) / static_cast<double>(num_runs);
  // Keeping 30 rows of 400 runs gives 0.075 per run and goes sparse; 30 rows of 200 runs give 0.15
  // and go dense.
  if (per_run < kSparseRowsPerRun || values->true_count() <= kSparseRows) return filter_sparse(view, *values, ctx);
  return filter_dense(view, *values, ctx);
}

void register_runend_filter(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, FilterExecuteAdaptor<RunEndFilter>>());
}

}  // namespace tarnel::runend

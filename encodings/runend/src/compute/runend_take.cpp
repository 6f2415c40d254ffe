// Take: every index is mapped to the run that holds it, then the values are
// taken at those runs; the runs are never expanded into rows. Which search
// maps the indices depends on how many there are, their order, the number
// of runs and the length: all four give the same runs.
#include <algorithm>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "runend_registration.hpp"
#include "runend_take_search.hpp"
#include "tarnel/runend/trimmed_run_ends.hpp"

namespace tarnel::runend {

namespace {

using detail::CheckedIndices;

// An index as an unsigned 64-bit row: sign-extended, so a negative index is far out of bounds.
template <class I>
uint64_t widened(I index) {
  if constexpr (std::is_signed_v<I>) return static_cast<uint64_t>(static_cast<int64_t>(index));
  return static_cast<uint64_t>(index);
}

// Runs are searched in the ends' own type; a position beyond it lies past every end.
template <class E>
class RunSearch {
 public:
  explicit RunSearch(std::span<const E> ends) : ends_(ends), last_(ends.size() - 1) {}

  // By halving: the number of ends at or below the position, capped at the last run.
  uint64_t search(uint64_t position) const {
    if (position > std::numeric_limits<E>::max()) return last_;
    const auto after = std::upper_bound(ends_.begin(), ends_.end(), static_cast<E>(position));
    return std::min(static_cast<uint64_t>(after - ends_.begin()), last_);
  }

  // Forward from `run`, for positions that never decrease.
  uint64_t advance(uint64_t run, uint64_t position) const {
    if (position > std::numeric_limits<E>::max()) return last_;
    const E target = static_cast<E>(position);
    while (run < last_ && ends_[run] <= target) ++run;
    return run;
  }

 private:
  std::span<const E> ends_;
  uint64_t last_;
};

// The run of every row of the window, one block per run.
template <class E, class O>
TarnelResult<Buffer<O>> build_position_map(std::span<const E> ends, uint64_t offset, uint64_t length) {
  TN_ASSIGN_OR_RETURN(TrimmedRunEnds<E> walk, trimmed_run_ends<E>(ends, offset, length));
  BufferMut<O> map = BufferMut<O>::with_capacity(length);
  O* rows = map.spare_capacity().data();
  uint64_t filled = 0;
  while (const std::optional<uint64_t> end = walk.next()) {
    std::fill(rows + filled, rows + *end, static_cast<O>(walk.run()));
    filled = *end;
  }
  TN_TRY(walk.status());
  map.set_len(length);
  return std::move(map).freeze();
}

template <class E, class I, class O>
TarnelResult<Buffer<O>> physical_typed(std::span<const E> ends, uint64_t offset, uint64_t length,
                                       const CheckedIndices<I>& checked, RunEndTakeStrategy strategy) {
  const std::span<const I> indices = checked.indices;
  const size_t n = indices.size();
  const MaskValues* partial = checked.valid.values();
  const auto is_valid = [&](size_t k) { return partial == nullptr || partial->bit_buffer().value(k); };
  BufferMut<O> out = BufferMut<O>::zeroed(n);
  O* runs = out.as_mut_slice().data();
  const RunSearch<E> search(ends);
  switch (strategy) {
    case RunEndTakeStrategy::NoValidIndex: break;
    case RunEndTakeStrategy::SortedWalk: {
      uint64_t run = 0;
      for (size_t k = 0; k < n; ++k) {
        if (!is_valid(k)) continue;
        run = search.advance(run, offset + widened(indices[k]));
        runs[k] = static_cast<O>(run);
      }
      break;
    }
    case RunEndTakeStrategy::PositionMap: {
      TN_ASSIGN_OR_RETURN(Buffer<O> map, (build_position_map<E, O>(ends, offset, length)));
      const std::span<const O> rows = map.as_slice();
      for (size_t k = 0; k < n; ++k) runs[k] = is_valid(k) ? rows[widened(indices[k])] : rows[0];
      break;
    }
    case RunEndTakeStrategy::SortedPairs: {
      std::vector<std::pair<uint64_t, uint64_t>> pairs;
      pairs.reserve(checked.valid_count);
      for (size_t k = 0; k < n; ++k) {
        if (is_valid(k)) pairs.emplace_back(widened(indices[k]), k);
      }
      std::sort(pairs.begin(), pairs.end());
      uint64_t run = 0;
      for (const auto& [row, k] : pairs) {
        run = search.advance(run, offset + row);
        runs[k] = static_cast<O>(run);
      }
      break;
    }
    case RunEndTakeStrategy::BinarySearch:
      for (size_t k = 0; k < n; ++k) {
        if (is_valid(k)) runs[k] = static_cast<O>(search.search(offset + widened(indices[k])));
      }
      break;
  }
  return std::move(out).freeze();
}

// Bounds, order and count of the valid indices, in one pass; null positions are never tested.
template <class I>
TarnelResult<CheckedIndices<I>> check_indices(std::span<const I> indices, const Mask& valid, uint64_t length) {
  CheckedIndices<I> checked{indices, valid, valid.true_count(), true};
  const MaskValues* partial = valid.values();
  if (valid.all_false()) return checked;
  uint64_t previous = 0;
  for (size_t k = 0; k < indices.size(); ++k) {
    if (partial != nullptr && !partial->bit_buffer().value(k)) continue;
    const uint64_t row = widened(indices[k]);
    if (row >= length) return TarnelError::out_of_bounds(row, 0, length);
    if (row < previous) checked.sorted = false;
    previous = row;
  }
  return checked;
}

struct RunEndTake {
  using Encoding = RunEnd;
  static constexpr std::string_view name = "RunEnd";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, runend_take(values, codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

// A dictionary whose codes are runs: the dictionary's values taken once per
// run, over the same runs.
struct RunEndTakeFrom {
  static void fmt_debug(DebugWriter& w) { w.unit("RunEndTakeFrom"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx&) {
    const std::optional<RunEndArray> codes = RunEndArray::from_array(child);
    if (!codes || child_index != 0 || !parent.is<Dict>()) return std::optional<ArrayRef>();
    if (!parent.dtype().is_boolean() && !parent.dtype().is_primitive()) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(ArrayRef values, DictArray::from_array(parent)->values().take(codes->values()));
    return std::optional<ArrayRef>(
        RunEndArray::new_unchecked(codes->ends(), std::move(values), codes->offset(), codes->len()));
  }
};

}  // namespace

namespace detail {

template <class I>
TarnelResult<ArrayRef> physical_indices(const PrimitiveArray& ends, uint64_t offset, uint64_t length,
                                        const CheckedIndices<I>& indices, RunEndTakeStrategy strategy) {
  if (!ends.array().dtype().is_unsigned_int()) {
    return TarnelError::other(fmt::format("run ends must be unsigned integers, was {}", ends.array().dtype()));
  }
  const uint64_t num_runs = ends.len();
  // Only arrays built unchecked can hold rows without runs; nothing can be found in them.
  if (num_runs == 0 && indices.valid_count > 0) {
    return TarnelError::other("cannot take rows of a RunEndArray without runs");
  }
  if (indices.valid_count == 0) strategy = RunEndTakeStrategy::NoValidIndex;
  if (strategy == RunEndTakeStrategy::SortedWalk && !indices.sorted) {
    return TarnelError::other("the sorted walk needs indices that never decrease");
  }
  return match_each_unsigned_integer_ptype(ends.ptype(), [&]<class E>() -> TarnelResult<ArrayRef> {
    const std::span<const E> typed = ends.as_slice<E>();
    if (num_runs > std::numeric_limits<uint32_t>::max()) {
      TN_ASSIGN_OR_RETURN(Buffer<uint64_t> runs, (physical_typed<E, I, uint64_t>(typed, offset, length, indices, strategy)));
      return PrimitiveArray::from_buffer(std::move(runs), Validity::non_nullable()).into_array();
    }
    TN_ASSIGN_OR_RETURN(Buffer<uint32_t> runs, (physical_typed<E, I, uint32_t>(typed, offset, length, indices, strategy)));
    return PrimitiveArray::from_buffer(std::move(runs), Validity::non_nullable()).into_array();
  });
}

template TarnelResult<ArrayRef> physical_indices<uint64_t>(const PrimitiveArray&, uint64_t, uint64_t,
                                                           const CheckedIndices<uint64_t>&, RunEndTakeStrategy);

}  // namespace detail

RunEndTakeStrategy choose_take_strategy(uint64_t valid_count, bool sorted, uint64_t num_runs, uint64_t length) {
  if (valid_count == 0) return RunEndTakeStrategy::NoValidIndex;
  // A product too large for 64 bits meets its bound.
  const auto at_least = [](uint64_t count, uint64_t factor, uint64_t bound) {
    return count > std::numeric_limits<uint64_t>::max() / factor || count * factor >= bound;
  };
  if (sorted && at_least(valid_count, 16, num_runs)) return RunEndTakeStrategy::SortedWalk;
  if (at_least(valid_count, 8, length)) return RunEndTakeStrategy::PositionMap;
  if (at_least(valid_count, 4, num_runs) && num_runs >= 524288) return RunEndTakeStrategy::SortedPairs;
  return RunEndTakeStrategy::BinarySearch;
}

namespace {

// The indices checked (bounds and order, null positions skipped) before
// anything else is read, then handed to `then` with their own type.
template <class Then>
TarnelResult<ArrayRef> with_checked_indices(const PrimitiveArray& indices, const Mask& valid, uint64_t length,
                                            Then&& then) {
  if (!indices.array().dtype().is_int()) {
    return TarnelError::other(fmt::format("take indices must be integers, was {}", indices.array().dtype()));
  }
  return match_each_integer_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(CheckedIndices<I> checked, check_indices<I>(indices.as_slice<I>(), valid, length));
    return then(checked);
  });
}

template <class I>
TarnelResult<ArrayRef> runs_of_checked(const PrimitiveArray& ends, uint64_t offset, uint64_t length,
                                       const CheckedIndices<I>& checked, std::optional<RunEndTakeStrategy> strategy) {
  const RunEndTakeStrategy chosen =
      strategy.value_or(choose_take_strategy(checked.valid_count, checked.sorted, ends.len(), length));
  return detail::physical_indices<I>(ends, offset, length, checked, chosen);
}

}  // namespace

TarnelResult<ArrayRef> find_physical_indices(const PrimitiveArray& ends, uint64_t offset, uint64_t length,
                                             const PrimitiveArray& indices, const Mask& valid,
                                             std::optional<RunEndTakeStrategy> strategy) {
  return with_checked_indices(indices, valid, length, [&]<class I>(const CheckedIndices<I>& checked) {
    return runs_of_checked<I>(ends, offset, length, checked, strategy);
  });
}

TarnelResult<ArrayRef> runend_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  const RunEndArray view = *RunEndArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PrimitiveArray positions, to_primitive(indices, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, positions.array().validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(positions.len(), ctx));
  if (valid.true_count() == 0) {
    return ConstantArray::make(Scalar::null(array.dtype().as_nullable()), positions.len());
  }
  // A bad index is reported whatever the ends hold: they are executed only after the check.
  TN_ASSIGN_OR_RETURN(ArrayRef runs,
                      with_checked_indices(positions, valid, view.len(), [&]<class I>(const CheckedIndices<I>& checked)
                                                                             -> TarnelResult<ArrayRef> {
                        TN_ASSIGN_OR_RETURN(PrimitiveArray ends, to_primitive(view.ends(), ctx));
                        return runs_of_checked<I>(ends, view.offset(), view.len(), checked, std::nullopt);
                      }));
  // The runs carry the indices' validity, so a null index is a null row.
  const PrimitiveArray plain = *PrimitiveArray::from_array(std::move(runs));
  const ArrayRef codes = PrimitiveArray::from_buffer_handle(plain.buffer(), plain.ptype(), std::move(validity)).into_array();
  return view.values().take(codes);
}

void register_runend_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, TakeExecuteAdaptor<RunEndTake>>());
  tables.execute_parent(Dict::id(), RunEnd::id(), registered_execute_parent_kernel<RunEnd, RunEndTakeFrom>());
}

}  // namespace tarnel::runend

// The reader of a flat layout: each filter or projection requests the one
// segment, decodes the array, cuts it to the range and evaluates on it.
//
// The segment request is made when the evaluation is called but, being lazy,
// reads nothing until the result is awaited; and the result awaits its input
// mask first, so rows that pruning or an earlier filter removed entirely never
// cause a read.

#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/validity/mask_execute.hpp>

#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/segments/segment_source.hpp"

namespace tarnel {
namespace {

// Below this share of selected rows the expression runs on the selected rows only.
constexpr double kSparseDensity = 0.2;

double density(const Mask& mask) {
  if (mask.all_true()) return 1.0;
  if (mask.all_false() || mask.len() == 0) return 0.0;
  return static_cast<double>(mask.true_count()) / static_cast<double>(mask.len());
}

struct FlatState {
  Ref<const FlatLayout> layout;
  SegmentSourceRef source;
  TarnelSession session;
};

// The decoded array of the whole segment, cut to `rows`.
asio::awaitable<TarnelResult<ArrayRef>> read_rows(FlatState state, SegmentFuture segment, RowRange rows) {
  TN_CO_ASSIGN_OR_RETURN(BufferHandle bytes, co_await std::move(segment));
  const FlatLayout& layout = *state.layout;
  TarnelResult<SerializedArray> serialized = [&]() -> TarnelResult<SerializedArray> {
    if (layout.array_tree()) return SerializedArray::split_buffers(*layout.array_tree(), std::move(bytes));
    TN_ASSIGN_OR_RETURN(ByteBuffer host, bytes.try_to_host());
    return SerializedArray::try_from_buffer(std::move(host));
  }();
  if (!serialized.ok()) co_return std::move(serialized).take_error();
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array,
                         serialized->decode(layout.dtype(), layout.row_count(), layout.array_ctx(), state.session));
  if (rows.start != 0 || rows.end < array.len()) co_return array.slice(rows.start, rows.end);
  co_return array;
}

asio::awaitable<TarnelResult<Mask>> filter_rows(FlatState state, SegmentFuture segment, RowRange rows,
                                                Expression expression, SharedMaskFuture input) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  if (mask.all_false()) co_return mask;  // nothing to filter: the segment is never read
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await read_rows(state, std::move(segment), rows));
  ExecutionCtx ctx(state.session);
  if (density(mask) < kSparseDensity) {
    TN_CO_ASSIGN_OR_RETURN(ArrayRef selected, array.filter(mask));
    TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, expression.evaluate(selected));
    TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
    co_return mask.intersect_by_rank(matches);
  }
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, expression.evaluate(array));
  TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
  co_return std::move(mask) & matches;
}

asio::awaitable<TarnelResult<ArrayRef>> project_rows(FlatState state, SegmentFuture segment, RowRange rows,
                                                     Expression expression, SharedMaskFuture input) {
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  if (mask.all_false()) {
    // No row selected: an empty result of the expression's type, without a read.
    TN_CO_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(state.layout->dtype()));
    co_return expression.evaluate(std::move(empty).into_array());
  }
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await read_rows(state, std::move(segment), rows));
  if (mask.true_count() < mask.len()) {
    TN_CO_ASSIGN_OR_RETURN(array, array.filter(mask));
  }
  co_return expression.evaluate(array);
}

class FlatReader final : public LayoutReader {
 public:
  FlatReader(Ref<const FlatLayout> layout, ReaderArgs args)
      : name_(std::move(args.name)), state_{std::move(layout), std::move(args.segment_source), std::move(args.session)} {}

  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return state_.layout->dtype(); }
  uint64_t row_count() const override { return state_.layout->row_count(); }

  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    TN_TRY(range.check_bounds(row_count()));
    splits.push_back(range.row_offset + range.end);
    return ok();
  }

  TarnelResult<SharedMaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    return no_pruning(std::move(mask));
  }

  TarnelResult<SharedMaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 SharedMaskFuture mask) const override {
    const uint64_t len = mask.len();
    return SharedMaskFuture::lazy(state_.session, len,
                                  filter_rows(state_, request(), rows, expression, std::move(mask)));
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                SharedMaskFuture mask) const override {
    return project_rows(state_, request(), rows, expression, std::move(mask));
  }

 private:
  SegmentFuture request() const { return state_.source->request(state_.layout->segment_id()); }

  std::string name_;
  FlatState state_;
};

}  // namespace

TarnelResult<LayoutReaderRef> FlatLayout::new_reader(ReaderArgs args) const {
  return LayoutReaderRef::adopt(new FlatReader(Ref<const FlatLayout>::share(this), std::move(args)));
}

}  // namespace tarnel

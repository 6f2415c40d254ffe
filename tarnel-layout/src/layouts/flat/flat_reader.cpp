// The reader of a flat layout: each filter or projection requests the one
// segment, decodes the array, cuts it to the range and evaluates on it.
//
// The segment request is made when the evaluation is called but, being lazy,
// reads nothing until the result is awaited; and the result awaits its input
// mask first, so rows that pruning or an earlier filter removed entirely never
// cause a read.
//
// When the mask keeps few rows for the segment's bytes (`PartialReads`) and
// every node of the array tree can say which of its bytes those rows need,
// only those byte ranges of the segment are read (and the whole-segment
// request is abandoned); a node that declines in a later round has the
// segment read whole after all. The reader keeps the array tree it read from
// the segment's end for its later fetches; what the fetches read is counted
// in the session's `RowFetchStats`. Rows one evaluation decoded whole are
// kept for the projections of the same rows waiting for them
// (shared_rows.hpp), so a column both filtered and projected is read once.

#include <algorithm>
#include <cstring>
#include <mutex>

#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/serde/row_fetch.hpp>
#include <tarnel/array/serde/row_fetch_stats.hpp>
#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/utils/trace.hpp>

#include "tarnel/layout/array_futures.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/flat/partial_reads.hpp"
#include "tarnel/layout/segments/segment_source.hpp"
#include "layouts/decoded_once.hpp"
#include "shared_rows.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kTarget = "tarnel_layout::layouts::flat::reader";

// Below this share of selected rows the expression runs on the selected rows only.
constexpr double kSparseDensity = 0.2;

// The segment's array tree once read from its end, for the reader's later
// fetches.
struct TreeCache {
  std::mutex mutex;
  std::optional<ByteBuffer> tree;
};

// Shared by the reader and every evaluation it starts: one reference count
// to take per evaluation rather than one per handle inside, and those counts
// are contended by every thread that evaluates.
struct FlatState {
  FlatState(std::string name_in, Ref<const FlatLayout> layout_in, SegmentSourceRef source_in, TarnelSession session_in)
      : name(std::move(name_in)),
        layout(std::move(layout_in)),
        source(std::move(source_in)),
        session(std::move(session_in)) {}

  std::string name;  // the reader's, for its trace events
  Ref<const FlatLayout> layout;
  SegmentSourceRef source;
  TarnelSession session;
  RowFetchStats stats = *session.get_or_insert_default<RowFetchStats>();
  uint64_t whole_bytes_per_row =
      std::max<uint64_t>(session.get_or_insert_default<PartialReads>()->whole_bytes_per_row, 1);
  mutable TreeCache trees;
  std::shared_ptr<SharedRows> shared_rows = std::make_shared<SharedRows>();
};

// The steps below take the state by reference: each runs awaited by an
// evaluation that holds the state.
using FlatStateRef = std::shared_ptr<const FlatState>;

// The decoded array of the whole segment, cut to `rows`.
asio::awaitable<TarnelResult<ArrayRef>> read_rows(const FlatState& state, SegmentFuture segment, RowRange rows) {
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

// The same, taken from an evaluation of the same rows that kept them if one
// did (the segment is then never read), else read and kept for the
// projections waiting for them, `own_claims` of which are the caller's.
asio::awaitable<TarnelResult<ArrayRef>> shared_read_rows(const FlatState& state, SegmentFuture segment, RowRange rows,
                                                         uint64_t own_claims) {
  if (std::optional<ArrayRef> kept = state.shared_rows->find(rows)) co_return std::move(*kept);
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await read_rows(state, std::move(segment), rows));
  state.shared_rows->offer(rows, array, own_claims);
  co_return array;
}

// The parts are read unless their first round alone would read at least
// this many fifths of the data region. Rounds merge ranges closer than a few
// KiB, so the values of rows a few hundred apart read as one stretch of the
// region; read in place, even two thirds of it by parts cost less than
// reading the whole into fresh memory (the sum of one column of 30M flights
// under a filter keeping 0.1% of the rows read 36 MB by parts against 51 MB
// whole, in 0.92 times the processor time).
constexpr uint64_t kWholeReadFifths = 4;

// A segment of at most this many bytes is read whole for any row: one read,
// against one for its tree and one for each level of its encodings.
constexpr uint64_t kShortSegmentBytes = uint64_t{16} << 10;

// A segment's array tree when not kept inline: the end of the segment holds
// the tree's flatbuffer and its length (u32); one read of this many bytes at
// the end usually has both.
constexpr uint64_t kTailGuess = 1024;

// Where the source does not tell a segment's length, rows are read by parts
// when they are at most one in this many of those asked.
constexpr uint64_t kPartialReadShare = 8;

// Whether reading the rows `mask` keeps by parts is worth trying.
bool may_read_by_parts(const FlatState& state, const Mask& mask) {
  const FlatLayout& layout = *state.layout;
  if (mask.values() == nullptr) return false;
  const std::optional<uint64_t> len = state.source->segment_len(layout.segment_id());
  if (len) return *len > kShortSegmentBytes && mask.true_count() <= *len / state.whole_bytes_per_row;
  return layout.array_tree() && mask.true_count() <= mask.len() / kPartialReadShare;
}

// A tree read from the segment's end, kept (copied out of the tail read, so
// that the cache holds no more than the tree).
std::optional<ByteBuffer> keep_tree(const FlatState& state, ByteBuffer tree) {
  ByteBuffer kept = ByteBuffer::copy_from(tree.as_slice());
  const std::lock_guard lock(state.trees.mutex);
  state.trees.tree = kept;
  return kept;
}

// The segment's array tree: inline in the layout, or read from the segment's
// end. None when the segment is too short to hold one (the whole read then
// reports it).
asio::awaitable<TarnelResult<std::optional<ByteBuffer>>> read_array_tree(const FlatState& state, uint64_t& reads) {
  const FlatLayout& layout = *state.layout;
  if (layout.array_tree()) co_return layout.array_tree();
  {
    const std::lock_guard lock(state.trees.mutex);
    if (state.trees.tree) co_return state.trees.tree;
  }
  const SegmentId id = layout.segment_id();
  const std::optional<uint64_t> len = state.source->segment_len(id);
  if (!len || *len < 4) co_return std::optional<ByteBuffer>();
  const uint64_t tail_len = std::min(*len, kTailGuess);
  ++reads;
  state.stats.read(1, tail_len);
  state.stats.tree_read();
  TN_CO_ASSIGN_OR_RETURN(BufferHandle tail_bytes, co_await state.source->request_range(id, *len - tail_len, tail_len));
  TN_CO_ASSIGN_OR_RETURN(ByteBuffer tail, tail_bytes.try_to_host());
  uint32_t tree_len = 0;
  std::memcpy(&tree_len, tail.data() + tail_len - 4, 4);  // little-endian hosts only
  if (uint64_t{tree_len} + 4 > *len) co_return std::optional<ByteBuffer>();
  if (uint64_t{tree_len} + 4 <= tail_len) {
    TN_CO_ASSIGN_OR_RETURN(ByteBuffer tree,
                           tail.try_slice_with_alignment(tail_len - 4 - tree_len, tail_len - 4, Alignment(1)));
    co_return keep_tree(state, std::move(tree));
  }
  ++reads;
  state.stats.read(1, tree_len);
  TN_CO_ASSIGN_OR_RETURN(BufferHandle tree, co_await state.source->request_range(id, *len - 4 - tree_len, tree_len));
  TN_CO_ASSIGN_OR_RETURN(ByteBuffer host, tree.try_to_host());
  co_return keep_tree(state, std::move(host));
}

struct PartialRead {
  RowFetch fetch;
  std::vector<ByteRange> ranges;  // of the first round
};

// How to read the rows of `rows` that `mask` keeps by parts; none when the
// whole segment is the better read (or the only one the array tree allows).
TarnelResult<std::optional<PartialRead>> plan_partial(const FlatState& state, const ByteBuffer& tree, RowRange rows,
                                                      const Mask& mask) {
  const FlatLayout& layout = *state.layout;
  std::vector<uint64_t> wanted;
  wanted.reserve(mask.true_count());
  for (const uint64_t i : mask.values()->indices()) wanted.push_back(rows.start + i);
  TN_ASSIGN_OR_RETURN(std::optional<RowFetch> fetch, RowFetch::plan(tree, layout.array_ctx(), state.session,
                                                                    layout.dtype(), layout.row_count(),
                                                                    std::move(wanted)));
  if (!fetch) return std::optional<PartialRead>();
  // A node its hook finds damaged is left to the whole read, which reports it as usual.
  TarnelResult<std::vector<ByteRange>> ranges = fetch->next_round();
  if (!ranges.ok()) return std::optional<PartialRead>();
  uint64_t total = 0;
  for (const ByteRange& r : *ranges) total += r.length;
  if (total * 5 >= fetch->region_len() * kWholeReadFifths) return std::optional<PartialRead>();
  return std::optional<PartialRead>(PartialRead{std::move(*fetch), std::move(ranges).value()});
}

// The rows by parts; none when an encoding declines them in a later round
// (or finds its node damaged there): the whole read then gives the rows, or
// reports the damage as usual.
asio::awaitable<TarnelResult<std::optional<ArrayRef>>> read_by_parts(const FlatState& state, PartialRead read,
                                                                     uint64_t& reads) {
  const SegmentId segment = state.layout->segment_id();
  while (!read.ranges.empty()) {
    std::vector<ReadRange> ranges;
    ranges.reserve(read.ranges.size());
    uint64_t total = 0;
    for (const ByteRange& r : read.ranges) {
      ranges.push_back({r.offset, r.length});
      total += r.length;
    }
    ++reads;
    state.stats.read(ranges.size(), total);
    TN_CO_ASSIGN_OR_RETURN(std::vector<BufferHandle> bytes,
                           co_await state.source->request_ranges(segment, std::move(ranges)));
    TN_CO_TRY(read.fetch.supply(bytes));
    TarnelResult<std::vector<ByteRange>> next = read.fetch.next_round();
    if (!next.ok()) co_return std::optional<ArrayRef>();
    read.ranges = std::move(next).value();
  }
  TarnelResult<ArrayRef> built = read.fetch.build();
  if (!built.ok()) co_return std::optional<ArrayRef>();
  co_return std::optional<ArrayRef>(std::move(built).value());
}

// The rows of `rows` that `mask` (neither all true nor all false) keeps.
asio::awaitable<TarnelResult<ArrayRef>> read_masked(const FlatState& state, SegmentFuture segment, RowRange rows,
                                                    const Mask& mask, uint64_t own_claims) {
  uint64_t reads = 0;
  if (!state.shared_rows->find(rows) && may_read_by_parts(state, mask)) {
    // Abandoned before any part is read, so that no read merges it in; asked
    // for again when the parts are not the better read after all.
    { SegmentFuture abandoned = std::move(segment); }
    TN_CO_ASSIGN_OR_RETURN(std::optional<ByteBuffer> tree, co_await read_array_tree(state, reads));
    std::optional<PartialRead> partial;
    if (tree) {
      TN_CO_ASSIGN_OR_RETURN(partial, plan_partial(state, *tree, rows, mask));
    }
    if (partial) {
      TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> fetched, co_await read_by_parts(state, std::move(*partial), reads));
      if (fetched) {
        state.stats.chain(reads);
        co_return std::move(*fetched);
      }
    }
    segment = state.source->request(state.layout->segment_id());
  }
  if (!state.shared_rows->find(rows)) {
    // Bytes unknown where the source does not tell the segment's length.
    state.stats.whole_read(state.source->segment_len(state.layout->segment_id()).value_or(0));
    state.stats.chain(reads + 1);
  }
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await shared_read_rows(state, std::move(segment), rows, own_claims));
  co_return array.filter(mask);
}

// `expression` over the rows, decoded once however often it names them.
TarnelResult<ArrayRef> evaluate_over(const Expression& expression, ArrayRef rows) {
  return expression.evaluate(decoded_once_if_reused(std::move(rows), expression, root()));
}

// The filter's answer, told to a trace receiver with the density it was asked with.
Mask traced_filter(const FlatState& state, const Expression& expression, double density_in, Mask result) {
  trace::message(kTarget, trace::Level::Trace, "Flat mask evaluation {} - {} (mask = {}) => {}", state.name,
                 expression, density_in, result.density());
  return result;
}

asio::awaitable<TarnelResult<Mask>> filter_rows(FlatStateRef shared, SegmentFuture segment, RowRange rows,
                                                Expression expression, MaskFuture input) {
  const FlatState& state = *shared;
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  const double density_in = mask.density();
  // Nothing to filter: the segment is never read.
  if (mask.all_false()) co_return traced_filter(state, expression, density_in, std::move(mask));
  ExecutionCtx ctx(state.session);
  if (density_in < kSparseDensity) {
    TN_CO_ASSIGN_OR_RETURN(ArrayRef selected, co_await read_masked(state, std::move(segment), rows, mask, 0));
    TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, evaluate_over(expression, std::move(selected)));
    TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
    co_return traced_filter(state, expression, density_in, mask.intersect_by_rank(matches));
  }
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await shared_read_rows(state, std::move(segment), rows, 0));
  TN_CO_ASSIGN_OR_RETURN(ArrayRef evaluated, evaluate_over(expression, std::move(array)));
  TN_CO_ASSIGN_OR_RETURN(Mask matches, execute_mask_nullable(std::move(evaluated), ctx));
  co_return traced_filter(state, expression, density_in, std::move(mask) & matches);
}

asio::awaitable<TarnelResult<ArrayRef>> project_rows(FlatStateRef shared, SegmentFuture segment, RowsClaim claim,
                                                     Expression expression, MaskFuture input) {
  const FlatState& state = *shared;
  trace::message(kTarget, trace::Level::Trace, "Flat array evaluation {} - {}", state.name, expression);
  const RowRange rows = claim.rows();
  TN_CO_ASSIGN_OR_RETURN(Mask mask, co_await input.get());
  if (mask.all_false()) {
    // No row selected: an empty result of the expression's type, without a read.
    TN_CO_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(state.layout->dtype()));
    co_return expression.evaluate(std::move(empty).into_array());
  }
  if (mask.true_count() < mask.len()) {
    TN_CO_ASSIGN_OR_RETURN(ArrayRef selected, co_await read_masked(state, std::move(segment), rows, mask, 1));
    co_return evaluate_over(expression, std::move(selected));
  }
  TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await shared_read_rows(state, std::move(segment), rows, 1));
  co_return evaluate_over(expression, std::move(array));
}

class FlatReader final : public LayoutReader {
 public:
  FlatReader(Ref<const FlatLayout> layout, ReaderArgs args)
      : state_(std::make_shared<const FlatState>(std::move(args.name), std::move(layout),
                                                 std::move(args.segment_source), std::move(args.session))) {}

  const std::string& name() const override { return state_->name; }
  const DType& dtype() const override { return state_->layout->dtype(); }
  uint64_t row_count() const override { return state_->layout->row_count(); }

  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    TN_TRY(range.check_bounds(row_count()));
    splits.push_back(range.row_offset + range.end);
    return ok();
  }

  TarnelResult<MaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    return no_pruning(std::move(mask));
  }

  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    const uint64_t len = mask.len();
    SegmentFuture segment = request_for(mask, false);
    return MaskFuture::lazy(state_->session, len,
                                  filter_rows(state_, std::move(segment), rows, expression, std::move(mask)));
  }

  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    SegmentFuture segment = request_for(mask, true);
    return project_rows(state_, std::move(segment), RowsClaim(state_->shared_rows, rows), expression, std::move(mask));
  }

 private:
  SegmentFuture request() const { return state_->source->request(state_->layout->segment_id()); }

  // The segment is asked for only when awaited where the rows are known
  // already and none is asked for (it is never awaited then), or few enough
  // to be read by parts (it is awaited only if the parts are not read after
  // all). Asked for at once, such a request would wait in the source until
  // dropped, and a neighbour's read could merge it in meanwhile.
  SegmentFuture request_for(const MaskFuture& mask, bool parts_possible) const {
    const std::optional<TarnelResult<Mask>> known = mask.poll();
    const bool waits = known && known->ok() &&
                       ((*known)->all_false() || (parts_possible && may_read_by_parts(*state_, **known)));
    return waits ? deferred_request(state_) : request();
  }

  static SegmentFuture deferred_request(FlatStateRef state) {
    auto awaited = co_await state->source->request(state->layout->segment_id());
    co_return awaited;
  }

  FlatStateRef state_;
};

}  // namespace

TarnelResult<LayoutReaderRef> FlatLayout::new_reader(ReaderArgs args) const {
  return LayoutReaderRef::adopt(new FlatReader(Ref<const FlatLayout>::share(this), std::move(args)));
}

}  // namespace tarnel

#include "tarnel/layout/strategy/repartition.hpp"

#include <algorithm>
#include <deque>
#include <variant>

#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/fns/uncompressed_size.hpp>
#include <tarnel/array/aggregate_fn/typed.hpp>
#include <tarnel/array/arrays/chunked/chunked.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/producer_end.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/strategy/canonicalizing_stream.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/layout/strategy/peekable_stream.hpp"

namespace tarnel {
namespace {

using Item = std::optional<TarnelResult<SequencedChunk>>;

// Blocks of several pieces whose copy into one canonical array may run on
// workers while the stream reads on: the copy of a block of strings rewrites
// every view, and on the column's own task it paces the whole column.
constexpr size_t kBlocksInFlight = 4;
static_assert(kBlocksInFlight >= 2, "one block being sent and at least one queued");

// The block's extreme `stat` from its pieces' exact cached ones (the
// statistics of the zones they came from), when every piece has one: the
// extremes are taken in a total order, so merging them gives the value a pass
// over the block would. Sums are left alone: a float sum added piece by piece
// rounds differently. Extension types keep their own statistics' form and are
// computed on the block.
template <class Extremum>
TarnelResult<void> carry_extreme(Stat stat, const std::vector<ArrayRef>& pieces, const ArrayRef& block,
                                 ExecutionCtx& ctx) {
  const DType& dtype = block.dtype();
  if (pieces.empty() || (!dtype.is_primitive() && !dtype.is_utf8() && !dtype.is_binary())) return ok();
  for (const ArrayRef& piece : pieces) {
    std::optional<StatValue> cached = piece.statistics().get(stat);
    if (!cached || !cached->is_exact()) return ok();
  }
  TN_ASSIGN_OR_RETURN(AccumulatorRef accumulator,
                      make_aggregate_fn<Extremum>(NumericalAggregateOpts{true}).accumulator(block.dtype()));
  for (const ArrayRef& piece : pieces) TN_TRY(accumulator->accumulate(piece, ctx));
  TN_ASSIGN_OR_RETURN(Scalar extreme, accumulator->final_scalar());
  if (extreme.is_null()) return ok();
  TN_ASSIGN_OR_RETURN(Scalar typed, extreme.cast(block.dtype().as_nonnullable()));
  block.statistics().set(stat, StatValue::exact(std::move(typed)));
  return ok();
}

// `block` in canonical form, with the extremes its `pieces` know (none given:
// a block that is one piece keeps that piece's own statistics).
TarnelResult<ArrayRef> canonical_block(const ArrayRef& block, const std::vector<ArrayRef>& pieces, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(block, ctx));
  TN_TRY(carry_extreme<MaxAggregate>(Stat::Max, pieces, canonical, ctx));
  TN_TRY(carry_extreme<MinAggregate>(Stat::Min, pieces, canonical, ctx));
  return canonical;
}

// A released block: its id and the task copying it into canonical form.
struct CanonicalizingBlock {
  SequenceId id;
  Task<TarnelResult<ArrayRef>> canonical;
};

// The bytes a piece's rows take, by which blocks are cut: their
// uncompressed size, which follows from the rows alone. The bytes of the
// piece's buffers would follow from the road the rows came by: a slice of a
// string or list chunk shares all its bytes, a batch joined from pieces holds
// its decimals at another width than an imported one, its lists with other
// offsets. A type without that size (a variant) is measured by its buffers.
TarnelResult<uint64_t> piece_bytes(const ArrayRef& piece, ExecutionCtx& ctx) {
  if (!UncompressedSizeInBytes::supports_dtype(piece.dtype())) return piece.nbytes();
  return uncompressed_size_in_bytes(piece, ctx);
}

// Pieces of input chunks (zero-copy slices) waiting to form a block.
class PendingChunks {
 public:
  PendingChunks(uint64_t min_block_bytes, uint64_t row_multiple)
      : min_block_bytes_(min_block_bytes), row_multiple_(row_multiple) {}

  TarnelResult<void> push_back(ArrayRef piece, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(uint64_t bytes, measure(piece, ctx));
    row_count_ += piece.len();
    byte_count_ += bytes;
    queue_.push_back({std::move(piece), bytes});
    return ok();
  }

  bool have_enough() const { return byte_count_ >= min_block_bytes_ && row_count_ >= row_multiple_; }

  // The pieces of the largest whole multiple of `row_multiple` rows waiting,
  // splitting at most the last piece.
  TarnelResult<std::vector<ArrayRef>> take_blocks(ExecutionCtx& ctx) {
    uint64_t target = row_count_ - row_count_ % row_multiple_;
    std::vector<ArrayRef> out;
    out.reserve(queue_.size());
    while (target > 0) {
      if (queue_.empty()) tarnel_stop("must have at least one chunk");
      Entry entry = std::move(queue_.front());
      queue_.pop_front();
      row_count_ -= entry.piece.len();
      byte_count_ -= entry.bytes;
      if (entry.piece.len() <= target) {
        target -= entry.piece.len();
        out.push_back(std::move(entry.piece));
        continue;
      }
      TN_ASSIGN_OR_RETURN(ArrayRef head, entry.piece.slice(0, target));
      TN_ASSIGN_OR_RETURN(ArrayRef tail, entry.piece.slice(target, entry.piece.len()));
      TN_ASSIGN_OR_RETURN(uint64_t tail_bytes, measure(tail, ctx));
      row_count_ += tail.len();
      byte_count_ += tail_bytes;
      queue_.push_front({std::move(tail), tail_bytes});
      out.push_back(std::move(head));
      target = 0;
    }
    return out;
  }

  std::vector<ArrayRef> drain_all() {
    std::vector<ArrayRef> out;
    out.reserve(queue_.size());
    for (Entry& entry : queue_) out.push_back(std::move(entry.piece));
    queue_.clear();
    row_count_ = byte_count_ = 0;
    return out;
  }

 private:
  struct Entry {
    ArrayRef piece;
    uint64_t bytes;
  };

  // Without a least block size any count is enough: nothing is measured.
  TarnelResult<uint64_t> measure(const ArrayRef& piece, ExecutionCtx& ctx) const {
    if (min_block_bytes_ == 0) return uint64_t{0};
    return piece_bytes(piece, ctx);
  }

  std::deque<Entry> queue_;
  uint64_t row_count_ = 0;
  uint64_t byte_count_ = 0;
  uint64_t min_block_bytes_;
  uint64_t row_multiple_;
};

// What the block maker hands on: a block already in canonical form (or the
// error that ends the stream), or one whose copy runs on a worker.
using Released = std::variant<Item, CanonicalizingBlock>;

// Reads the input and cuts it into blocks, queuing each as it is released.
class BlockMaker {
 public:
  BlockMaker(SequentialArrayStreamPtr input, TarnelSession session, std::optional<RuntimeHandle> handle,
             uint64_t min_block_bytes, uint64_t row_multiple, SequenceId end_place)
      : input_(std::move(input)),
        dtype_(input_.dtype()),
        session_(std::move(session)),
        handle_(std::move(handle)),
        pending_(min_block_bytes, row_multiple),
        row_multiple_(row_multiple),
        unit_(hand_over_chunks(session_)),
        end_place_(std::move(end_place)) {}

  bool finished() const { return finished_; }

  // Takes the input's next unit of items (`next_unit`) and queues whatever
  // they release into `out`, in order.
  asio::awaitable<void> step(std::deque<Released>& out) {
    std::vector<TarnelResult<SequencedChunk>> unit = co_await input_.next_unit(unit_);
    if (unit.empty()) {
      take(out, std::nullopt);
      co_return;
    }
    for (TarnelResult<SequencedChunk>& item : unit) {
      if (finished_) break;
      take(out, Item(std::move(item)));
    }
  }

 private:
  // One input item, or (none) the input's end.
  void take(std::deque<Released>& out, Item item) {
    if (!item) {
      // The rows still pending go out in the place kept for the end.
      if (end_place_) {
        SequenceId counter = SequenceId::descend(std::move(*end_place_));
        end_place_.reset();
        if (!ctx_) ctx_ = std::make_unique<ExecutionCtx>(session_);
        if (!release(out, pending_.drain_all(), counter)) return;
      }
      finished_ = true;
      return;
    }
    if (!item->ok()) {
      fail(out, std::move(*item).take_error());
      return;
    }
    if (!ctx_) ctx_ = std::make_unique<ExecutionCtx>(session_);
    SequencedChunk chunk = std::move(**item);
    SequenceId counter = SequenceId::descend(std::move(chunk.sequence_id));
    const ArrayRef& array = chunk.chunk;
    for (uint64_t position = 0; position < array.len();) {
      uint64_t end = std::min(array.len(), position + std::min(row_multiple_, array.len() - position));
      auto piece = array.slice(position, end);
      if (!piece.ok()) {
        fail(out, std::move(piece).take_error());
        return;
      }
      if (TarnelResult<void> pushed = pending_.push_back(std::move(piece).value(), *ctx_); !pushed.ok()) {
        fail(out, std::move(pushed).take_error());
        return;
      }
      position = end;
      if (pending_.have_enough()) {
        auto pieces = pending_.take_blocks(*ctx_);
        if (!pieces.ok()) {
          fail(out, std::move(pieces).take_error());
          return;
        }
        if (pieces->empty()) tarnel_stop("assertion failed: !output_chunks.is_empty()");
        if (!release(out, std::move(pieces).value(), counter)) return;
      }
    }
    // The chunk's place is given up here, before the input is awaited again.
  }

  // Queues the block of `pieces` in canonical form under the counter's next
  // id; an empty block is dropped. False after a failure.
  bool release(std::deque<Released>& out, std::vector<ArrayRef> pieces, SequenceId& counter) {
    // A block of one piece is that piece: wrapping it in a chunked array
    // would copy it (every view of a string piece) to make it canonical again.
    if (pieces.size() == 1 && pieces.front().dtype() == dtype_) {
      if (pieces.front().len() == 0) return true;
      return queue_canonical(out, std::move(pieces.front()), counter);
    }
    auto block = ChunkedArray::try_new(pieces, dtype_);
    if (!block.ok()) return fail(out, std::move(block).take_error());
    if (block->len() == 0) return true;
    if (!handle_) return queue_canonical(out, std::move(block).value(), counter, pieces);
    out.emplace_back(CanonicalizingBlock{
        counter.advance(),
        handle_->spawn_cpu([block = std::move(block).value(), pieces = std::move(pieces), session = session_]() {
          ExecutionCtx ctx(session);
          return canonical_block(block, pieces, ctx);
        })});
    return true;
  }

  // Queues `block` (of `pieces`, when it joins several) in canonical form,
  // made here on the maker's own task.
  bool queue_canonical(std::deque<Released>& out, ArrayRef block, SequenceId& counter,
                       const std::vector<ArrayRef>& pieces = {}) {
    auto canonical = canonical_block(block, pieces, *ctx_);
    if (!canonical.ok()) return fail(out, std::move(canonical).take_error());
    out.emplace_back(Item(SequencedChunk{counter.advance(), std::move(canonical).value()}));
    return true;
  }

  // The error goes out after the blocks already released; the stream then ends.
  bool fail(std::deque<Released>& out, TarnelError error) {
    out.emplace_back(Item(std::move(error)));
    finished_ = true;
    pending_.drain_all();
    end_place_.reset();
    return false;
  }

  PeekableArrayStream input_;
  DType dtype_;
  TarnelSession session_;
  std::optional<RuntimeHandle> handle_;  // none: blocks are copied here
  std::unique_ptr<ExecutionCtx> ctx_;
  PendingChunks pending_;
  uint64_t row_multiple_;
  size_t unit_;
  std::optional<SequenceId> end_place_;  // until the input ends
  bool finished_ = false;
};

// The blocks of a maker whose copies run on workers, read ahead by a task of
// their own: the blocks of up to `kBlocksInFlight` input units are queued
// while the oldest is copied. The consumer only ever waits on the oldest
// block's copy, never on the input. A block's id holds back every segment
// written after it (other columns' too), so waiting on the input with a
// block done but not handed on can wait forever: the input may come only
// once those segments are written. What one input unit releases goes to the
// consumer at once.
asio::awaitable<void> read_ahead(std::unique_ptr<BlockMaker> maker, Sender<std::deque<Released>> blocks) {
  while (!maker->finished()) {
    std::deque<Released> released;
    co_await maker->step(released);
    if (released.empty()) continue;
    if (!co_await blocks.send(std::move(released))) co_return;
  }
}

class RepartitionChunkStream final : public SequentialArrayStream {
 public:
  RepartitionChunkStream(SequentialArrayStreamPtr input, TarnelSession session, uint64_t min_block_bytes,
                         uint64_t row_multiple, SequenceId end_place)
      : dtype_(input->dtype()), handle_(session.get_or_insert_default<RuntimeSession>()->handle) {
    if (row_multiple == 0) tarnel_stop("repartition row multiple must be at least 1");
    maker_ = std::make_unique<BlockMaker>(std::move(input), std::move(session), handle_, min_block_bytes, row_multiple,
                                          std::move(end_place));
  }

  const DType& dtype() const override { return dtype_; }
  SizeHint size_hint() const override { return ended_ ? SizeHint{0, 0} : SizeHint{}; }

  // A block is ready once it is queued and in canonical form.
  bool item_ready() override {
    if (ended_) return true;
    if (handle_ && ready_.empty() && blocks_) {
      if (!blocks_->ready()) return false;
      std::optional<std::deque<Released>> unit = blocks_->try_recv();
      if (!unit) return true;  // the end
      ready_ = std::move(*unit);
    }
    if (ready_.empty()) return !handle_ && maker_->finished();
    const CanonicalizingBlock* block = std::get_if<CanonicalizingBlock>(&ready_.front());
    return block == nullptr || block->canonical.is_finished();
  }

 protected:
  asio::awaitable<Item> next_item() override {
    if (ended_) co_return std::nullopt;
    std::optional<Released> front;
    if (!handle_) {
      // Blocks are made here, one input unit at a time: none waits on the input.
      while (ready_.empty() && !maker_->finished()) co_await maker_->step(ready_);
    } else if (ready_.empty()) {
      if (maker_) start_reading_ahead();
      if (std::optional<std::deque<Released>> unit = co_await blocks_->recv()) ready_ = std::move(*unit);
    }
    if (!ready_.empty()) {
      front.emplace(std::move(ready_.front()));
      ready_.pop_front();
    }
    if (!front) {
      ended_ = true;
      co_await join_ended_producer(reading_);
      co_return std::nullopt;
    }
    if (Item* item = std::get_if<Item>(&*front)) {
      if (*item && !(*item)->ok()) end();
      co_return std::move(*item);
    }
    CanonicalizingBlock& block = std::get<CanonicalizingBlock>(*front);
    TarnelResult<ArrayRef> canonical = co_await block.canonical.join();
    if (!canonical.ok()) {
      // What was read after this block goes unwritten: the stream ends here.
      end();
      co_return Item(std::move(canonical).take_error());
    }
    co_return Item(SequencedChunk{std::move(block.id), std::move(canonical).value()});
  }

 private:
  void start_reading_ahead() {
    // The queue and the unit being sent make `kBlocksInFlight`.
    auto [tx, rx] = channel<std::deque<Released>>(kBlocksInFlight - 1);
    blocks_.emplace(std::move(rx));
    reading_.emplace(handle_->spawn(read_ahead(std::move(maker_), std::move(tx))));
  }

  void end() {
    ended_ = true;
    ready_.clear();
    reading_.reset();
    blocks_.reset();
  }

  DType dtype_;
  std::optional<RuntimeHandle> handle_;  // none: blocks are made and copied on the consumer
  std::unique_ptr<BlockMaker> maker_;     // until the reading-ahead task takes it
  std::deque<Released> ready_;           // what the maker released and the consumer has not taken
  std::optional<Receiver<std::deque<Released>>> blocks_;
  bool ended_ = false;
  std::optional<Task<void>> reading_;  // declared last: dropped first, which cancels the reading
};

}  // namespace

SequentialArrayStreamPtr repartition_stream(SequentialArrayStreamPtr input, TarnelSession session,
                                            uint64_t min_block_bytes, uint64_t row_multiple, SequenceId end_place) {
  return std::make_unique<RepartitionChunkStream>(std::move(input), std::move(session), min_block_bytes, row_multiple,
                                                  std::move(end_place));
}

uint64_t repartition_row_multiple(const RepartitionOptions& options, const DType& dtype) {
  if (!options.target_block_bytes) return options.row_multiple;
  std::optional<uint64_t> width = dtype.element_size();
  if (!width || *width == 0) return options.row_multiple;
  uint64_t t = *options.target_block_bytes;
  uint64_t rows = t / *width + (t % *width != 0 ? 1 : 0);
  return std::max<uint64_t>(1, std::min(rows, options.row_multiple));
}

TarnelResult<LayoutStrategyRef> RepartitionStrategy::try_new(LayoutStrategyRef child, RepartitionOptions options) {
  if (options.row_multiple == 0) {
    return TarnelError::invalid_argument("Repartition row multiple must be at least 1");
  }
  return LayoutStrategyRef(std::make_shared<RepartitionStrategy>(std::move(child), options));
}

asio::awaitable<TarnelResult<LayoutRef>> RepartitionStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                          SequentialArrayStreamPtr stream,
                                                                          SequenceId eof,
                                                                          TarnelSession session) const {
  const uint64_t row_multiple = repartition_row_multiple(options_, stream->dtype());
  if (row_multiple == 0) {
    co_return TarnelError::invalid_argument("Repartition row multiple must be at least 1");
  }
  if (options_.canonicalize) stream = canonicalizing_stream(std::move(stream), session);
  auto [end_place, child_eof] = SequenceId::end_places(std::move(eof));
  auto blocks = repartition_stream(std::move(stream), session, options_.min_block_bytes, row_multiple,
                                   std::move(end_place));
  auto awaited = co_await child_->write_stream(std::move(ctx), std::move(sink), std::move(blocks),
                                               std::move(child_eof), std::move(session));
  co_return awaited;
}

}  // namespace tarnel

#pragma once
// Per-chunk work run as runtime tasks, several chunks at once, delivered in
// input order: the ids leave in the order they came in. At most `limit`
// chunks are held at any moment, counting the one being pulled from the
// input, those whose work runs and those finished and waiting for their turn.
// From the third chunk on the input is pulled by a task of the stream's own,
// so it goes on while the consumer waits for the oldest result. Errors of the input and of the work
// take the failed chunk's place. A task takes the chunks the input hands over
// together (`next_unit`), up to `chunks_per_task` and the chunks the limit
// leaves room for: work so short that handing each chunk to a worker would
// cost about as much as the work goes in units, and no chunk waits in a task
// for the input. Work that throws fails its task, and one error stands for
// the task's chunks. A task's chunks count against the limit until its last
// is handed on, so that the puller, woken once, takes a unit again.
//
// The first chunk's work runs on the consumer as it asks for it, and the
// input is asked there whether a second follows: a stream of one chunk (a
// column of each of the thousands of small files of a partitioned COPY)
// spawns nothing. The tasks begin with the second chunk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <tarnel/array/stats/stat.hpp>
#include <tarnel/compressor/compressor.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/producer_end.hpp>
#include <tarnel/io/runtime.hpp>

#include "tarnel/layout/strategy.hpp"
#include "tarnel/layout/strategy/chunk_permits.hpp"

namespace tarnel {

// The work for one chunk; runs on a runtime worker thread.
using ChunkWork = std::function<TarnelResult<SequencedChunk>(SequencedChunk)>;

// How a task's chunks are gathered: those the input hands over together
// (a step inside the writer, whose input may come only once its chunks'
// segments are written, must not wait on it holding them), or a whole unit,
// waited for (a step whose input comes whatever the writer does: its input).
enum class UnitFill : uint8_t { Ready, Whole };

// Work whose result is more than the chunk: `work` runs on a worker thread,
// `deliver` on the consumer, once per successful result and in input order.
template <class R>
struct OrderedChunkWork {
  std::function<TarnelResult<R>(SequencedChunk)> work;
  std::function<TarnelResult<SequencedChunk>(R)> deliver;
};

namespace ordered_detail {

// What the pulling task tells the consumer, for `size_hint`.
struct PullProgress {
  std::mutex mutex;
  SizeHint input_hint;
  bool input_done = false;
  uint64_t pulled = 0;     // chunks and errors taken from the input
  uint64_t delivered = 0;  // of them, handed on (or given up with their task)

  SizeHint hint() {
    std::lock_guard lock(mutex);
    const uint64_t held = pulled - delivered;
    if (input_done) return {held, held};
    SizeHint out{input_hint.lower > UINT64_MAX - held ? UINT64_MAX : input_hint.lower + held, std::nullopt};
    if (input_hint.upper && *input_hint.upper <= UINT64_MAX - held) out.upper = *input_hint.upper + held;
    return out;
  }
};

template <class R>
class OrderedTaskStream final : public SequentialArrayStream {
  using Results = std::vector<TarnelResult<R>>;
  struct Submitted {
    size_t chunks = 0;
    Task<TarnelResult<Results>> task;
  };

 public:
  OrderedTaskStream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit, size_t chunks_per_task,
                    UnitFill fill, OrderedChunkWork<R> work)
      : dtype_(input->dtype()),
        input_(std::move(input)),
        handle_(std::move(handle)),
        per_task_(std::clamp<size_t>(chunks_per_task, 1, std::max<size_t>(limit, 1))),
        fill_(fill),
        work_(std::make_shared<const OrderedChunkWork<R>>(std::move(work))),
        permits_(std::max<size_t>(limit, 1)),
        progress_(std::make_shared<PullProgress>()) {
    progress_->input_hint = input_->size_hint();
  }

  const DType& dtype() const override { return dtype_; }
  SizeHint size_hint() const override { return progress_->hint(); }

  // The joined task's next result, or a next task already finished.
  bool item_ready() override {
    if (input_) return first_done_ ? false : input_->item_ready();
    if (!ready_.empty() || !submitted_rx_) return true;
    if (!submitted_) {
      if (!submitted_rx_->ready()) return false;
      submitted_ = submitted_rx_->try_recv();
      if (!submitted_) return true;  // the end
    }
    return submitted_->task.is_finished();
  }

 protected:
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() override {
    // The input is here until the second chunk goes with it to the pulling task.
    if (input_) {
      std::optional<TarnelResult<SequencedChunk>> item = co_await input_->next();
      note_pulled(*progress_, *input_, item.has_value());
      if (!item) {
        input_.reset();
        co_return std::nullopt;
      }
      if (!first_done_) {
        first_done_ = true;
        std::optional<TarnelResult<SequencedChunk>> out = work_here(std::move(*item));
        note_delivered();
        co_return out;
      }
      start_pulling(std::move(*item));
    }
    if (!submitted_rx_) co_return std::nullopt;  // ended before any task
    if (ready_.empty()) {
      std::optional<Submitted> submitted = std::exchange(submitted_, std::nullopt);
      if (!submitted) submitted = co_await submitted_rx_->recv();
      if (!submitted) {
        co_await join_ended_producer(puller_);
        co_return std::nullopt;
      }
      TarnelResult<Results> results = co_await submitted->task.join();
      if (results.ok()) {
        for (TarnelResult<R>& result : *results) ready_.push_back(std::move(result));
      } else {
        // Work that threw: its error stands for the task's chunks.
        for (size_t i = 1; i < submitted->chunks; ++i) note_delivered();
        held_ += submitted->chunks - 1;
        ready_.emplace_back(std::move(results).take_error());
      }
    }
    TarnelResult<R> result = std::move(ready_.front());
    ready_.pop_front();
    // Delivered before the permits go back, so the delivery step never
    // sees more than `limit` chunks taken from the input.
    std::optional<TarnelResult<SequencedChunk>> out = deliver(std::move(result));
    hand_on_one();
    co_return out;
  }

 private:
  // One chunk handed on; the permits of a task's chunks go back together,
  // once its last is handed on.
  void hand_on_one() {
    note_delivered();
    ++held_;
    if (!ready_.empty()) return;
    for (; held_ > 0; --held_) permits_.release();
  }

  // One pull from `input`: a chunk, or (none) its end.
  static void note_pulled(PullProgress& progress, const SequentialArrayStream& input, bool item) {
    std::lock_guard lock(progress.mutex);
    progress.input_hint = input.size_hint();
    if (item) {
      ++progress.pulled;
    } else {
      progress.input_done = true;
    }
  }
  void note_delivered() {
    std::lock_guard lock(progress_->mutex);
    ++progress_->delivered;
  }

  // One chunk's work, or the input's error in its place.
  static TarnelResult<R> work_on(const OrderedChunkWork<R>& work, TarnelResult<SequencedChunk> item) {
    if (!item.ok()) return std::move(item).take_error();
    return work.work(std::move(item).value());
  }
  std::optional<TarnelResult<SequencedChunk>> deliver(TarnelResult<R> result) const {
    if (!result.ok()) return TarnelResult<SequencedChunk>(std::move(result).take_error());
    return work_->deliver(std::move(result).value());
  }

  // The first chunk, as a task of its own would have it.
  std::optional<TarnelResult<SequencedChunk>> work_here(TarnelResult<SequencedChunk> item) const {
    TarnelResult<R> result = [&]() -> TarnelResult<R> {
      try {
        return work_on(*work_, std::move(item));
      } catch (...) {
        // As a task's join has it: a cancellation, or an error there was no
        // memory to make, is a lost task.
        std::optional<io_detail::Outcome<TarnelResult<R>>> outcome =
            io_detail::outcome_of_exception<TarnelResult<R>>(std::current_exception());
        if (!outcome) return io_detail::task_lost_error();
        return std::get<0>(std::move(*outcome));
      }
    }();
    return deliver(std::move(result));
  }

  void start_pulling(TarnelResult<SequencedChunk> second) {
    auto [tx, rx] = unbounded_channel<Submitted>();
    submitted_rx_.emplace(std::move(rx));
    puller_.emplace(handle_.spawn(pull(std::move(input_), std::move(second), handle_, permits_.taker(), per_task_,
                                       fill_, work_, std::move(tx), progress_)));
  }

  // Takes chunks from `input` as permits allow and submits their work, a
  // task of a unit of up to `per_task` chunks at a time: the first waited
  // for, those that came with it taken while permits are free. Parameters
  // by value: the task may outlive the stream by a little while it unwinds.
  // `first`, pulled already (and counted), comes before the input's next.
  static asio::awaitable<void> pull(SequentialArrayStreamPtr input, std::optional<TarnelResult<SequencedChunk>> first,
                                    RuntimeHandle handle, ChunkPermits::Taker permits, size_t per_task, UnitFill fill,
                                    std::shared_ptr<const OrderedChunkWork<R>> work, Sender<Submitted> submitted,
                                    std::shared_ptr<PullProgress> progress) {
    bool ended = false;
    while (!ended) {
      std::vector<TarnelResult<SequencedChunk>> batch;
      const auto whole = [&] { return fill == UnitFill::Whole || batch.empty(); };
      while (batch.size() < per_task && (whole() || first || input->item_ready())) {
        if (whole()) {
          if (!co_await permits.acquire()) co_return;
        } else if (!permits.try_acquire()) {
          break;
        }
        std::optional<TarnelResult<SequencedChunk>> item = std::exchange(first, std::nullopt);
        if (!item) {
          item = co_await input->next();
          note_pulled(*progress, *input, item.has_value());
        }
        if (!item) {
          ended = true;
          break;
        }
        batch.push_back(std::move(*item));
      }
      if (batch.empty()) break;
      const size_t chunks = batch.size();
      Task<TarnelResult<Results>> task =
          handle.spawn_cpu([work, batch = std::move(batch)]() mutable -> TarnelResult<Results> {
            Results out;
            out.reserve(batch.size());
            for (TarnelResult<SequencedChunk>& item : batch) out.push_back(work_on(*work, std::move(item)));
            return out;
          });
      // Named, not a temporary: g++ 12 destroys an aggregate temporary
      // passed to a coroutine too early, which abandons the task inside.
      Submitted next{chunks, std::move(task)};
      if (!co_await submitted.send(std::move(next))) co_return;
    }
  }

  DType dtype_;
  SequentialArrayStreamPtr input_;  // until the pulling task takes it, or it ends
  bool first_done_ = false;          // the first chunk, pulled and worked on by the consumer
  RuntimeHandle handle_;
  size_t per_task_;
  UnitFill fill_;
  std::shared_ptr<const OrderedChunkWork<R>> work_;
  ChunkPermits permits_;
  std::shared_ptr<PullProgress> progress_;
  std::deque<TarnelResult<R>> ready_;  // the joined task's results not yet handed on
  size_t held_ = 0;                    // of its chunks, those handed on whose permits are still held
  std::optional<Receiver<Submitted>> submitted_rx_;
  std::optional<Submitted> submitted_;  // taken from the channel to see whether it is finished
  std::optional<Task<void>> puller_;  // declared last: dropped first, which cancels the pulling
};

}  // namespace ordered_detail

// `limit` is at least 1; a task takes up to `chunks_per_task` chunks (at most `limit`).
template <class R>
SequentialArrayStreamPtr ordered_task_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit,
                                             OrderedChunkWork<R> work, size_t chunks_per_task = 1,
                                             UnitFill fill = UnitFill::Ready) {
  return std::make_unique<ordered_detail::OrderedTaskStream<R>>(std::move(input), std::move(handle), limit,
                                                                chunks_per_task, fill, std::move(work));
}

SequentialArrayStreamPtr ordered_task_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit,
                                             ChunkWork work, size_t chunks_per_task = 1,
                                             UnitFill fill = UnitFill::Ready);

// Computes `stats` of each chunk (cached on the chunk), then compresses it.
SequentialArrayStreamPtr compressing_stream(SequentialArrayStreamPtr input, compressor::CompressorRef compressor,
                                            std::vector<Stat> stats, size_t concurrency, TarnelSession session);

// Compresses every chunk before its child writes it.
class CompressingStrategy final : public LayoutStrategy {
 public:
  CompressingStrategy(LayoutStrategyRef child, compressor::CompressorRef compressor, std::vector<Stat> stats,
                      size_t concurrency)
      : child_(std::move(child)),
        compressor_(std::move(compressor)),
        stats_(std::move(stats)),
        concurrency_(concurrency == 0 ? 1 : concurrency) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override { return child_->buffered_bytes(); }

 private:
  LayoutStrategyRef child_;
  compressor::CompressorRef compressor_;
  std::vector<Stat> stats_;
  size_t concurrency_;
};

}  // namespace tarnel

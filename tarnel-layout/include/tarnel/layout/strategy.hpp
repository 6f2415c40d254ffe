#pragma once
// The write side of layouts: a `LayoutStrategy` turns a sequence-ordered
// stream of chunks into segments and returns the layout of what it wrote.

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/session/array_context.hpp>
#include <tarnel/session/session.hpp>

#include "tarnel/layout/layout.hpp"
#include "tarnel/layout/segments/segment_sink.hpp"
#include "tarnel/layout/sequence_id.hpp"

namespace tarnel {

// One chunk with its place in the write order.
struct SequencedChunk {
  SequenceId sequence_id;
  ArrayRef chunk;
};

struct SizeHint {
  uint64_t lower = 0;
  std::optional<uint64_t> upper{};
};

// Every chunk of a stream has the stream's logical type, nullability included:
// "Sequential stream of {} got chunk of {}." otherwise. A producer's mistake,
// but the writer's chunks come from callers' arrays (and from compressors and
// encoders of them), so it fails the write, never the process.
TarnelResult<void> check_chunk_dtype(const DType& stream_dtype, const ArrayRef& chunk);

// A stream of chunks of one logical type, each with its `SequenceId`, or
// errors, followed by the end. Owned by one consumer.
class SequentialArrayStream {
 public:
  virtual ~SequentialArrayStream() = default;
  // The logical type of every chunk.
  virtual const DType& dtype() const = 0;
  // The next item; none at the end. Every stream checks its chunks here, so
  // a chunk of another type fails at the first stream it leaves, in its place
  // (its id is given up).
  asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next();
  // The items that come together: the next one (none at the end) and those
  // the stream holds ready after it, up to `most` in all (at least one),
  // none waited for. A step that hands chunks to another task hands such a
  // unit over at once: the task it may wake is woken once for the unit.
  asio::awaitable<std::vector<TarnelResult<SequencedChunk>>> next_unit(size_t most);
  // Whether `next` would answer without waiting on anything: an item, or
  // the end, is at hand. It may still compute.
  virtual bool item_ready() { return false; }
  virtual SizeHint size_hint() const { return {}; }

 protected:
  // The next item as the stream makes it, before the check.
  virtual asio::awaitable<std::optional<TarnelResult<SequencedChunk>>> next_item() = 0;
};

using SequentialArrayStreamPtr = std::unique_ptr<SequentialArrayStream>;

// A stream over items already at hand, yielded in order, each checked by
// `check_chunk_dtype`.
SequentialArrayStreamPtr sequential_stream_of(DType dtype, std::vector<TarnelResult<SequencedChunk>> items);
// One chunk under one identifier.
SequentialArrayStreamPtr single_chunk_stream(SequenceId sequence_id, ArrayRef chunk);
// The chunks of `chunks`, each under the next place from `sequence_id` (taken
// in turn by `SequenceId::advance`); the place after the last is given up at
// once, so writes queued behind the stream are not held up by it.
SequentialArrayStreamPtr chunks_stream(DType dtype, SequenceId sequence_id, std::vector<ArrayRef> chunks);

class LayoutStrategy : public std::enable_shared_from_this<LayoutStrategy> {
 public:
  virtual ~LayoutStrategy() = default;
  // Writes every chunk of `stream` through `sink` and returns the layout of
  // what was written. `ctx` is the file's shared array context; `eof` is the
  // place for whatever the strategy writes after its chunks. The caller keeps
  // the strategy alive until the awaitable completes.
  virtual asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                SequentialArrayStreamPtr stream, SequenceId eof,
                                                                TarnelSession session) const = 0;
  // Bytes of chunk data held and not yet written.
  virtual uint64_t buffered_bytes() const = 0;
};

using LayoutStrategyRef = std::shared_ptr<const LayoutStrategy>;

}  // namespace tarnel

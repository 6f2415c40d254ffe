#pragma once
// Driving write strategies in tests: a child strategy that records what
// reaches it, streams of numbered chunks, and a loop that runs a coroutine.

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <string>
#include <vector>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/session/array_library_session.hpp>

#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/strategy.hpp"

namespace tarnel::testing {

template <class T>
T run_coroutine(asio::awaitable<T> work) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.run();
  return std::move(*out);
}

inline DType i32_type() { return DType::primitive(PType::I32, Nullability::NonNullable); }

// Values first, first + 1, ... as an i32 array.
inline ArrayRef i32_range(int32_t first, size_t n) {
  std::vector<int32_t> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = first + static_cast<int32_t>(i);
  return PrimitiveArray::from_values<int32_t>(std::span<const int32_t>(values), Validity::non_nullable()).into_array();
}

inline std::vector<int32_t> i32_values(const ArrayRef& array) {
  ExecutionCtx ctx(array_library_session());
  auto canonical = PrimitiveArray::execute(array, ctx);
  if (!canonical.ok()) return {};
  auto slice = canonical->as_slice<int32_t>();
  return {slice.begin(), slice.end()};
}

// What one chunk looked like when it reached the child.
struct Received {
  std::string id;  // "[0, 1]"
  uint64_t len = 0;
  uint64_t nbytes = 0;
  bool canonical = false;
  ArrayRef array;
};

struct Recording {
  std::vector<Received> chunks;
  std::optional<std::string> error;  // display of the error item, if one came
};

// Drains its stream and answers a flat layout of the rows it saw; an error
// item is recorded and becomes the result.
class RecordingStrategy final : public LayoutStrategy {
 public:
  explicit RecordingStrategy(std::shared_ptr<Recording> recording) : recording_(std::move(recording)) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef, SequentialArrayStreamPtr stream,
                                                        SequenceId, TarnelSession) const override {
    uint64_t rows = 0;
    for (;;) {
      auto item = co_await stream->next();
      if (!item) break;
      if (!item->ok()) {
        recording_->error = item->error().to_string();
        co_return std::move(*item).take_error();
      }
      const SequencedChunk& chunk = **item;
      rows += chunk.chunk.len();
      recording_->chunks.push_back({chunk.sequence_id.to_string(), chunk.chunk.len(), chunk.chunk.nbytes(),
                                    chunk.chunk.is_canonical(), chunk.chunk});
    }
    co_return FlatLayout::make(rows, stream->dtype(), SegmentId(0), ReadContext({}), std::nullopt);
  }
  uint64_t buffered_bytes() const override { return 0; }

 private:
  std::shared_ptr<Recording> recording_;
};

// Chunks under consecutive ids [0], [1], ...; errors where `arrays` holds none.
inline SequentialArrayStreamPtr numbered_stream(DType dtype, std::vector<std::optional<ArrayRef>> arrays,
                                                SequenceId& counter) {
  std::vector<TarnelResult<SequencedChunk>> items;
  for (auto& array : arrays) {
    if (array) {
      items.emplace_back(SequencedChunk{counter.advance(), std::move(*array)});
    } else {
      items.emplace_back(TarnelError::other("broken input"));
    }
  }
  return sequential_stream_of(std::move(dtype), std::move(items));
}

// The end id, taken after the stream's chunks have theirs (arguments are
// evaluated in no fixed order, so callers name it through this).
struct EofAfter {
  SequenceId& counter;
};
inline EofAfter eof_after(SequenceId& counter) { return {counter}; }

// Runs `strategy` over the stream and returns the child's recording.
inline TarnelResult<LayoutRef> write_through(const LayoutStrategy& strategy, SequentialArrayStreamPtr stream,
                                             EofAfter eof_of) {
  SequenceId eof = eof_of.counter.advance();
  return run_coroutine(strategy.write_stream(ArrayContext(), nullptr, std::move(stream), std::move(eof),
                                             array_library_session()));
}

}  // namespace tarnel::testing

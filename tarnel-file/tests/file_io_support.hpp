#pragma once
// In-memory ends for write and open tests: a write target that keeps the
// bytes, a byte source that counts what it is asked, and a layout strategy
// that writes each chunk's values as one raw segment under a flat layout.

#include <atomic>
#include <mutex>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/writer/file_writer.hpp"
#include "tarnel/io/read_at.hpp"
#include "tarnel/io/write.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"

namespace tarnel::file_test {

class VectorWrite final : public TarnelWrite {
 public:
  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override {
    ++writes;
    if (fail_after && writes > *fail_after) co_return TarnelError::from_io(EIO, "test target");
    bytes.insert(bytes.end(), buffer.begin(), buffer.end());
    co_return buffer;
  }
  asio::awaitable<TarnelResult<void>> flush() override {
    ++flushes;
    co_return TarnelResult<void>{};
  }
  std::vector<uint8_t> bytes;
  size_t writes = 0;
  size_t flushes = 0;
  std::optional<size_t> fail_after;
};

class CountingReadAt final : public TarnelReadAt {
 public:
  explicit CountingReadAt(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  std::string_view uri() const override { return "memory://file"; }
  std::optional<CoalesceWindow> coalesce_window() const override { return CoalesceWindow{1 << 20, 4 << 20}; }
  std::size_t concurrency() const override { return 8; }
  asio::awaitable<TarnelResult<uint64_t>> size() const override {
    ++size_calls;
    co_return bytes_.size();
  }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length,
                                                      Alignment alignment) const override {
    {
      std::lock_guard guard(lock);
      reads.emplace_back(offset, length);
    }
    if (offset > bytes_.size() || length > bytes_.size() - offset) co_return failed_to_fill_whole_buffer();
    co_return BufferHandle(
        BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(bytes_).subspan(offset, length), alignment)
            .freeze());
  }
  std::vector<std::pair<uint64_t, uint64_t>> read_log() const {
    std::lock_guard guard(lock);
    return reads;
  }

  mutable std::atomic<int> size_calls{0};

 private:
  std::vector<uint8_t> bytes_;
  mutable std::mutex lock;
  mutable std::vector<std::pair<uint64_t, uint64_t>> reads;
};

// Each chunk becomes one segment of its raw i32 values (alignment 8); the
// layout is a flat layout over the first segment, with the total row count.
class RawSegmentsStrategy final : public LayoutStrategy {
 public:
  using Hint = std::pair<uint64_t, std::optional<uint64_t>>;
  // `hints`, when given, receives the stream's size hint before each item is taken and at the end.
  explicit RawSegmentsStrategy(std::shared_ptr<std::vector<Hint>> hints = nullptr) : hints_(std::move(hints)) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId,
                                                        TarnelSession) const override {
    uint64_t rows = 0;
    std::optional<SegmentId> first;
    for (;;) {
      if (hints_) hints_->emplace_back(stream->size_hint().lower, stream->size_hint().upper);
      auto item = co_await stream->next();
      if (!item) break;
      if (!item->ok()) co_return std::move(*item).take_error();
      SequencedChunk chunk = std::move(*item).value();
      rows += chunk.chunk.len();
      BufferMut<uint8_t> bytes = BufferMut<uint8_t>::with_capacity_aligned(chunk.chunk.len() * 4, Alignment(8));
      for (uint64_t i = 0; i < chunk.chunk.len() * 4; ++i) bytes.push(static_cast<uint8_t>(i));
      std::vector<ByteBuffer> buffers;
      buffers.push_back(std::move(bytes).freeze());
      TN_CO_ASSIGN_OR_RETURN(SegmentId id, co_await sink->write(std::move(chunk.sequence_id), std::move(buffers)));
      if (!first) first = id;
    }
    co_return LayoutRef(FlatLayout::make(rows, stream->dtype(), first.value_or(SegmentId(0)), ReadContext({}), std::nullopt));
  }
  uint64_t buffered_bytes() const override { return 0; }

 private:
  std::shared_ptr<std::vector<Hint>> hints_;
};

inline DType i32_type() { return DType::primitive(PType::I32, Nullability::NonNullable); }

inline ArrayRef i32_chunk(uint32_t len) {
  BufferMut<int32_t> values = BufferMut<int32_t>::with_capacity(len);
  for (uint32_t i = 0; i < len; ++i) values.push(static_cast<int32_t>(i));
  return PrimitiveArray::from_buffer_mut(std::move(values), Validity::non_nullable()).into_array();
}

}  // namespace tarnel::file_test

#include "tarnel/layout/strategy/table.hpp"

#include <fmt/format.h>

#include <deque>
#include <unordered_set>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/dtype/field_path_text.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/executor/mask_array.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/struct_/struct_layout.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"

namespace tarnel {
namespace {

using ColumnItem = TarnelResult<SequencedChunk>;
// Items go to a column a few at a time: each send may wake the column's
// writer, and waking it costs about as much as the work on a small chunk.
using ColumnBatch = std::vector<ColumnItem>;

// A column's stream: the items the splitter sends, until every sender is gone.
class ColumnStream final : public SequentialArrayStream {
 public:
  ColumnStream(DType dtype, Receiver<ColumnBatch> rx) : dtype_(std::move(dtype)), rx_(std::move(rx)) {}

  const DType& dtype() const override { return dtype_; }


 protected:
  asio::awaitable<std::optional<ColumnItem>> next_item() override {
    while (received_.empty()) {
      std::optional<ColumnBatch> batch = co_await rx_.recv();
      if (!batch) co_return std::nullopt;
      for (ColumnItem& item : *batch) received_.push_back(std::move(item));
    }
    ColumnItem item = std::move(received_.front());
    received_.pop_front();
    co_return std::optional<ColumnItem>(std::move(item));
  }

 private:
  DType dtype_;
  Receiver<ColumnBatch> rx_;
  std::deque<ColumnItem> received_;
};

struct Column {
  FieldName name;
  DType dtype;
  LayoutStrategyRef strategy;
};

// The same booleans in bytes of their own.
ArrayRef owned_bools(const BoolArray& bools) {
  const BitBuffer bits = bools.bit_buffer();
  BitBuffer copy = BitBuffer::new_with_offset(ByteBuffer::copy_from(bits.buffer().as_slice()), bits.len(), bits.offset());
  Validity validity = bools.validity();
  if (validity.is_array()) {
    if (std::optional<BoolArray> valid = BoolArray::from_array(validity.array())) {
      validity = Validity::from_array(owned_bools(*valid));
    }
  }
  return BoolArray::make(std::move(copy), std::move(validity)).into_array();
}

// The buffers of a chunk's columns may share one owner that keeps all of them
// (an imported record batch does), and a column's writer holds its chunks
// until they make a block of a megabyte: for booleans, millions of rows, and
// with them every other column of those rows. A boolean column is copied out,
// at an eighth of a byte per row.
ArrayRef column_part(ArrayRef field) {
  if (std::optional<BoolArray> bools = BoolArray::from_array(field)) return owned_bools(*bools);
  return field;
}

// The columns of one chunk, in column order, or the error that stops the split.
TarnelResult<std::vector<ArrayRef>> split_chunk(const ArrayRef& chunk, bool nullable, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(StructArray array, to_struct(chunk, ctx));
  std::vector<ArrayRef> parts;
  parts.reserve(array.nfields() + (nullable ? 1 : 0));
  if (nullable) {
    TN_ASSIGN_OR_RETURN(Mask mask, array.validity().to_logical(array.len(), ctx));
    parts.push_back(mask_into_bool_array(std::move(mask)));  // true where the row is valid
  }
  for (size_t i = 0; i < array.nfields(); ++i) parts.push_back(column_part(array.field(i)));
  return parts;
}

TarnelResult<LayoutRef> struct_layout(const DType& dtype, uint64_t rows, std::vector<LayoutRef> children) {
  TN_ASSIGN_OR_RETURN(auto layout, StructLayout::build(dtype, rows, OwnedLayoutChildren::make(std::move(children))));
  return LayoutRef(std::move(layout));
}

// Chunks a column may take ahead of the slowest column: each column works in
// bursts (a block every megabyte, then its compression, and the buffering of
// blocks releases a few megabytes at once: 32 to 64 chunks of 8-byte values),
// and with a smaller queue one column's burst holds back the split for all the
// others. They are sent `kChunksPerSend` at a time.
constexpr size_t kColumnChunksAhead = 128;
constexpr size_t kChunksPerSend = 4;

const char* const kWriterGone = "table column writer finished before all chunks were sent";

}  // namespace

TableStrategy TableStrategy::with_override(FieldPath path, LayoutStrategyRef strategy) && {
  if (path.is_root()) {
    tarnel_panic(TarnelError::assertion_failed("Do not set override as a root strategy, instead set the default strategy"));
  }
  for (const auto& [existing, _] : overrides_) {
    if (path.overlaps(existing)) {
      tarnel_panic(TarnelError::assertion_failed(fmt::format("Override for field_path {} conflicts with existing override for {}",
                                                      field_path_to_string(path), field_path_to_string(existing))));
    }
  }
  overrides_.emplace_back(std::move(path), std::move(strategy));
  return std::move(*this);
}

LayoutStrategyRef TableStrategy::field_strategy(const FieldName& name, const DType& dtype) const {
  const Field field(name);
  for (const auto& [path, strategy] : overrides_) {
    if (path.steps().size() == 1 && path.steps()[0] == field) return strategy;
  }
  if (!dtype.is_struct()) return default_;
  // A nested table with the overrides below this field, one step shorter.
  TableStrategy nested(validity_, default_);
  for (const auto& [path, strategy] : overrides_) {
    if (path.steps().size() > 1 && path.steps()[0] == field) {
      nested.overrides_.emplace_back(*FieldPath(path).step_into(), strategy);
    }
  }
  return std::make_shared<TableStrategy>(std::move(nested));
}

asio::awaitable<TarnelResult<LayoutRef>> TableStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                    SequentialArrayStreamPtr stream, SequenceId eof,
                                                                    TarnelSession session) const {
  const DType dtype = stream->dtype();
  if (!dtype.is_struct()) {
    auto awaited = co_await default_->write_stream(std::move(ctx), std::move(sink), std::move(stream), std::move(eof),
                                                   std::move(session));
    co_return awaited;
  }
  const StructFields& fields = dtype.as_struct_fields();
  {
    std::unordered_set<std::string_view> names;
    for (const FieldName& name : fields.names()) names.insert(name.view());
    if (names.size() != fields.size()) co_return TarnelError::other("StructLayout must have unique field names");
  }
  const bool nullable = dtype.is_nullable();

  if (fields.size() == 0 && !nullable) {
    uint64_t rows = 0;
    for (;;) {
      auto item = co_await stream->next();
      if (!item) break;
      if (!item->ok()) co_return std::move(*item).take_error();
      rows += (*item)->chunk.len();
    }
    co_return struct_layout(dtype, rows, {});
  }

  std::vector<Column> columns;
  if (nullable) columns.push_back({FieldName("__validity"), DType::boolean(Nullability::NonNullable), validity_});
  for (size_t i = 0; i < fields.size(); ++i) {
    DType field_dtype = tarnel_expect(fields.field_by_index(i), "field DType must be valid");
    const FieldName& name = fields.names()[i];
    columns.push_back({name, field_dtype, field_strategy(name, field_dtype)});
  }

  // Every column writer starts before the first chunk is read.
  RuntimeHandle handle = runtime_handle(session);
  std::vector<Sender<ColumnBatch>> senders;
  std::vector<Task<TarnelResult<LayoutRef>>> writers;
  SequenceId eof_counter = std::move(eof);
  for (const Column& column : columns) {
    auto [tx, rx] = channel<ColumnBatch>(kColumnChunksAhead / kChunksPerSend);
    senders.push_back(std::move(tx));
    SequenceId column_eof = SequenceId::descend(eof_counter.advance());
    SequentialArrayStreamPtr column_stream = std::make_unique<ColumnStream>(column.dtype, std::move(rx));
    writers.push_back(
        handle.spawn_cpu(write_stream_owned(column.strategy, ctx, sink, std::move(column_stream), std::move(column_eof), session)));
  }

  // The splitter runs here; a column whose writer has gone ends the write.
  std::optional<size_t> gone_column;
  std::optional<TarnelError> failure;
  std::vector<ColumnBatch> pending(senders.size());  // per column, in column order
  // Sends every column its pending items, up to a column whose writer has gone.
  auto send_pending = [&]() -> asio::awaitable<void> {
    for (size_t k = 0; k < senders.size(); ++k) {
      if (pending[k].empty()) continue;
      // Named, not a temporary: GCC 12 mishandles temporaries inside co_await.
      ColumnBatch batch = std::exchange(pending[k], {});
      const bool sent = co_await senders[k].send(std::move(batch));
      if (!sent) {
        gone_column = k;
        co_return;
      }
    }
  };
  for (;;) {
    auto item = co_await stream->next();
    if (!item) break;
    TarnelResult<std::vector<ArrayRef>> parts = item->ok()
                                                    ? split_chunk((*item)->chunk, nullable, session)
                                                    : TarnelResult<std::vector<ArrayRef>>(std::move(*item).take_error());
    if (!parts.ok()) {
      // Every column sees the error as its next item, after the parts before it.
      SharedError shared(std::move(parts).take_error());
      for (ColumnBatch& batch : pending) batch.emplace_back(TarnelError::from_shared(shared));
      failure = TarnelError::from_shared(shared);
      break;
    }
    SequenceId column_ids = SequenceId::descend(std::move((*item)->sequence_id));
    if (parts->size() != senders.size()) tarnel_stop("table chunk must split into one part per column");
    for (size_t k = 0; k < senders.size(); ++k) {
      pending[k].emplace_back(SequencedChunk{column_ids.advance(), std::move((*parts)[k])});
    }
    if (pending.front().size() < kChunksPerSend) continue;
    co_await send_pending();
    if (gone_column) break;
  }
  if (!gone_column) co_await send_pending();
  senders.clear();  // ends every column stream
  if (failure) co_return std::move(*failure);
  if (gone_column) {
    // The writer that went away usually failed: its error says more than ours.
    TarnelResult<LayoutRef> gone = co_await writers[*gone_column].join();
    if (!gone.ok()) co_return gone;
    co_return TarnelError::other(kWriterGone);
  }

  std::vector<LayoutRef> children;
  children.reserve(writers.size());
  for (auto& writer : writers) {
    TarnelResult<LayoutRef> layout = co_await writer.join();
    if (!layout.ok()) co_return layout;  // the other writers are dropped, which cancels them
    children.push_back(std::move(layout).value());
  }
  const uint64_t rows = children.empty() ? 0 : children.front()->row_count();
  co_return struct_layout(dtype, rows, std::move(children));
}

}  // namespace tarnel

#include "tarnel/layout/strategy/table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/canonical/null_slots.hpp>
#include <tarnel/array/dtype/field_path_text.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/executor/mask_array.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/struct_/struct_layout.hpp"
#include "tarnel/layout/strategy/cleared_stream.hpp"
#include "tarnel/layout/strategy/column_error.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"

namespace tarnel {
namespace {

using ColumnItem = TarnelResult<SequencedChunk>;
// The parts of a few consecutive chunks, which go to a column at once.
using ColumnItems = std::vector<ColumnItem>;

// A column's stream: the items the splitter sends, until every sender is gone.
class ColumnStream final : public SequentialArrayStream {
 public:
  ColumnStream(DType dtype, Receiver<ColumnItems> rx) : dtype_(std::move(dtype)), rx_(std::move(rx)) {}

  const DType& dtype() const override { return dtype_; }
  bool item_ready() override { return next_ < items_.size() || rx_.ready(); }

 protected:
  asio::awaitable<std::optional<ColumnItem>> next_item() override {
    while (next_ == items_.size()) {
      std::optional<ColumnItems> items = co_await rx_.recv();
      if (!items) co_return std::nullopt;
      items_ = std::move(*items);
      next_ = 0;
    }
    co_return std::optional<ColumnItem>(std::move(items_[next_++]));
  }

 private:
  DType dtype_;
  Receiver<ColumnItems> rx_;
  ColumnItems items_;
  size_t next_ = 0;
};

// The input's failure, once the split meets one. Every column is handed it,
// and a column that returns it has not failed on its own.
class InputFailure {
 public:
  void keep(TarnelError error) {
    std::lock_guard lock(mutex_);
    kept_.emplace(std::move(error));
    identity_ = TarnelError::from_shared(*kept_).inner();  // the innermost shared error, which every share names
  }
  TarnelError share() const {
    std::lock_guard lock(mutex_);
    return TarnelError::from_shared(*kept_);
  }
  // Whether `error` is the input's failure or wraps it.
  bool carried_by(const TarnelError& error) const {
    std::lock_guard lock(mutex_);
    for (const TarnelError* e = &error; identity_ != nullptr && e != nullptr; e = e->inner()) {
      if (e == identity_) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<SharedError> kept_;
  const TarnelError* identity_ = nullptr;
};

struct Column {
  FieldName name;
  DType dtype;
  LayoutStrategyRef strategy;
  // The path its own failures name; none for the validity column and for a
  // nested table, which names the paths of its own columns.
  std::optional<FieldPath> error_path;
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
// Each column leaves its struct here, so the rows under the struct's nulls are
// cleared in it now: no later step sees those nulls.
TarnelResult<std::vector<ArrayRef>> split_chunk(const ArrayRef& chunk, bool nullable, const TarnelSession& session) {
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(StructArray array, to_struct(chunk, ctx));
  std::vector<ArrayRef> parts;
  parts.reserve(array.nfields() + (nullable ? 1 : 0));
  Mask valid = Mask::new_true(array.len());
  if (nullable) {
    TN_ASSIGN_OR_RETURN(valid, array.validity().to_logical(array.len(), ctx));
    parts.push_back(mask_into_bool_array(valid));  // true where the row is valid
  }
  for (size_t i = 0; i < array.nfields(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayRef field, clear_rows(array.field(i), valid, ctx));
    parts.push_back(column_part(std::move(field)));
  }
  return parts;
}

TarnelResult<LayoutRef> struct_layout(const DType& dtype, uint64_t rows, std::vector<LayoutRef> children) {
  TN_ASSIGN_OR_RETURN(auto layout, StructLayout::build(dtype, rows, OwnedLayoutChildren::make(std::move(children))));
  return LayoutRef(std::move(layout));
}

// The column chunks the splitter may send ahead of the column writers, all
// columns together: a few chunks a column for a narrow table, so that a
// column busy with one chunk does not hold the others up, and one a column
// for a wide one, so that a write holds a bounded number of chunks however
// many columns wait for one.
constexpr size_t kColumnItemsAhead = 64;
constexpr size_t kMostItemsAheadOfAColumn = 8;

size_t items_ahead_of_a_column(size_t columns) {
  return std::clamp<size_t>(kColumnItemsAhead / std::max<size_t>(columns, 1), 1, kMostItemsAheadOfAColumn);
}

// The parts of a unit of chunks (`HandOverUnit`) go to each column's writer
// at once, within the chunks it may run ahead: where the steps of a part are
// short (a Parquet batch of 8,192 rows is one zone), handing each on cost as
// much as its work (five columns of 200M rows took 2.3 s, against 2.0 s with
// eight parts a send; the same bytes: each part is still one chunk of the
// column's stream).

const char* const kWriterGone = "table column writer finished before all chunks were sent";

// How the splitter ended: its failure, and the column whose writer had gone
// when that was the failure.
struct SplitEnd {
  TarnelResult<void> result = ok();
  std::optional<size_t> gone_column;
};

// Sends the parts gathered for each column, column k's to `senders[k]`; the
// first column whose writer has gone, if one has.
asio::awaitable<std::optional<size_t>> send_parts(std::vector<Sender<ColumnItems>>& senders,
                                                  std::vector<ColumnItems>& pending) {
  for (size_t k = 0; k < senders.size(); ++k) {
    if (pending[k].empty()) continue;
    ColumnItems items = std::exchange(pending[k], {});
    if (!co_await senders[k].send(std::move(items))) co_return k;
  }
  co_return std::nullopt;
}

// Sends every chunk's columns to their writers, part `k` to `senders[k]`, in
// column order, the parts of `per_send` chunks at a time; an input
// error (or a chunk that cannot be split) goes to every column after the
// parts before it and ends the split. Dropping the senders at the end ends
// every column stream.
asio::awaitable<SplitEnd> split_columns(SequentialArrayStreamPtr stream, std::vector<Sender<ColumnItems>> senders,
                                        size_t per_send, bool nullable, TarnelSession session,
                                        std::shared_ptr<InputFailure> failure) {
  std::vector<ColumnItems> pending(senders.size());
  for (;;) {
    auto item = co_await stream->next();
    if (!item) {
      const std::optional<size_t> gone = co_await send_parts(senders, pending);
      if (gone) co_return SplitEnd{TarnelError::other(kWriterGone), gone};
      co_return SplitEnd{};
    }
    TarnelResult<std::vector<ArrayRef>> parts = item->ok()
                                                    ? split_chunk((*item)->chunk, nullable, session)
                                                    : TarnelResult<std::vector<ArrayRef>>(std::move(*item).take_error());
    if (!parts.ok()) {
      failure->keep(std::move(parts).take_error());
      for (size_t k = 0; k < senders.size(); ++k) {
        // Named, not a temporary: GCC 12 mishandles temporaries inside co_await.
        ColumnItems items = std::move(pending[k]);
        items.emplace_back(failure->share());
        co_await senders[k].send(std::move(items));  // a column whose writer has gone needs no word of it
      }
      co_return SplitEnd{failure->share(), std::nullopt};
    }
    if (parts->size() != senders.size()) tarnel_stop("table chunk must split into one part per column");
    SequenceId column_ids = SequenceId::descend(std::move((*item)->sequence_id));
    for (size_t k = 0; k < senders.size(); ++k) {
      pending[k].emplace_back(SequencedChunk{column_ids.advance(), std::move((*parts)[k])});
    }
    if (pending.front().size() < per_send) continue;
    const std::optional<size_t> gone = co_await send_parts(senders, pending);
    if (gone) co_return SplitEnd{TarnelError::other(kWriterGone), gone};
  }
}

// `work`, then its index on `ended`: the join learns which task to look at
// next without waiting on any one of them.
template <class T>
asio::awaitable<T> announcing_end(asio::awaitable<T> work, size_t index, Sender<size_t> ended) {
  T result = co_await std::move(work);
  (void)ended.try_send(std::move(index));
  co_return result;
}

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

FieldPath TableStrategy::field_path(const FieldName& name) const {
  std::vector<Field> steps = path_.steps();
  steps.emplace_back(name);
  return FieldPath(std::move(steps));
}

const LayoutStrategyRef* TableStrategy::field_override(const FieldName& name) const {
  const Field field(name);
  for (const auto& [path, strategy] : overrides_) {
    if (path.steps().size() == 1 && path.steps()[0] == field) return &strategy;
  }
  return nullptr;
}

LayoutStrategyRef TableStrategy::field_strategy(const FieldName& name, const DType& dtype) const {
  if (const LayoutStrategyRef* strategy = field_override(name)) return *strategy;
  if (!dtype.is_struct()) return default_;
  const Field field(name);
  // A nested table with the overrides below this field, one step shorter.
  TableStrategy nested(validity_, default_);
  nested.path_ = field_path(name);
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
    // Made before the session is handed on: the order of a call's arguments is the compiler's.
    SequentialArrayStreamPtr cleared = cleared_stream(std::move(stream), session);
    auto awaited = co_await default_->write_stream(std::move(ctx), std::move(sink), std::move(cleared), std::move(eof),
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
  if (nullable) {
    columns.push_back({FieldName("__validity"), DType::boolean(Nullability::NonNullable), validity_, std::nullopt});
  }
  for (size_t i = 0; i < fields.size(); ++i) {
    DType field_dtype = tarnel_expect(fields.field_by_index(i), "field DType must be valid");
    const FieldName& name = fields.names()[i];
    std::optional<FieldPath> error_path;
    if (!field_dtype.is_struct() || field_override(name) != nullptr) error_path = field_path(name);
    LayoutStrategyRef strategy = field_strategy(name, field_dtype);
    columns.push_back({name, std::move(field_dtype), std::move(strategy), std::move(error_path)});
  }

  // Every column writer starts before the first chunk is read.
  RuntimeHandle handle = runtime_handle(session);
  auto [ended_tx, ended_rx] = unbounded_channel<size_t>();
  std::vector<Sender<ColumnItems>> senders;
  std::vector<Task<TarnelResult<LayoutRef>>> writers;
  SequenceId eof_counter = std::move(eof);
  const size_t items_ahead = items_ahead_of_a_column(columns.size());
  const size_t per_send = std::min(items_ahead, hand_over_chunks(session));
  for (size_t k = 0; k < columns.size(); ++k) {
    auto [tx, rx] = channel<ColumnItems>(items_ahead / per_send);
    senders.push_back(std::move(tx));
    SequenceId column_eof = SequenceId::descend(eof_counter.advance());
    // The rows enter the column's writer here, cleared on its own task.
    SequentialArrayStreamPtr column_stream =
        cleared_stream(std::make_unique<ColumnStream>(columns[k].dtype, std::move(rx)), session);
    writers.push_back(handle.spawn_cpu(announcing_end(
        write_stream_owned(columns[k].strategy, ctx, sink, std::move(column_stream), std::move(column_eof), session), k,
        ended_tx)));
  }
  const auto input_failure = std::make_shared<InputFailure>();
  // Column k's result, its own failure naming the column.
  auto named = [&](size_t k, TarnelResult<LayoutRef> layout) -> TarnelResult<LayoutRef> {
    if (layout.ok() || !columns[k].error_path || input_failure->carried_by(layout.error())) return layout;
    return in_column(std::move(layout).take_error(), *columns[k].error_path);
  };
  const size_t splitter = columns.size();
  Task<SplitEnd> splitting = handle.spawn(
      announcing_end(split_columns(std::move(stream), std::move(senders), per_send, nullable, session, input_failure),
                     splitter,
                     std::move(ended_tx)));  // the tasks hold every sender: the channel ends with them

  // The first failure, the splitter's or a column's, ends the write; the
  // tasks still running are dropped with it, which cancels them. Of those
  // that end together, the splitter's outcome counts first, then the
  // columns' in column order.
  std::vector<LayoutRef> children(columns.size());
  bool split_done = false;
  size_t columns_done = 0;
  while (!split_done || columns_done < columns.size()) {
    std::vector<size_t> ended;
    if (std::optional<size_t> first = co_await ended_rx.recv()) ended.push_back(*first);
    while (std::optional<size_t> more = ended_rx.try_recv()) ended.push_back(*more);
    if (ended.empty()) {
      // Every task has gone, one without its result: joining each finds it.
      for (size_t index = 0; index <= splitter; ++index) ended.push_back(index);
    }
    std::sort(ended.begin(), ended.end(), [splitter](size_t a, size_t b) {
      return (a == splitter) != (b == splitter) ? a == splitter : a < b;
    });
    for (const size_t index : ended) {
      if (index != splitter) {
        if (children[index]) continue;
        TarnelResult<LayoutRef> layout = named(index, co_await writers[index].join());
        if (!layout.ok()) co_return layout;
        children[index] = std::move(layout).value();
        ++columns_done;
        continue;
      }
      if (split_done) continue;
      split_done = true;
      SplitEnd split = co_await splitting.join();
      if (split.result.ok()) continue;
      if (split.gone_column) {
        // The writer that went away usually failed: its error says more than ours.
        TarnelResult<LayoutRef> gone = named(*split.gone_column, co_await writers[*split.gone_column].join());
        if (!gone.ok()) co_return gone;
      }
      co_return std::move(split.result).take_error();
    }
  }
  const uint64_t rows = children.empty() ? 0 : children.front()->row_count();
  co_return struct_layout(dtype, rows, std::move(children));
}

}  // namespace tarnel

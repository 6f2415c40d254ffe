#include "read_tarnel/split_stream.hpp"

#include <algorithm>
#include <utility>

#include <tarnel/array/arrow/session.hpp>
#include <tarnel/array/arrow/to_arrow.hpp>
#include <tarnel/array/arrays/struct/struct.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>

#include "read_tarnel/throw_error.hpp"

namespace tarnel::sql::read_tarnel {

namespace {

// Whether a batch of `type` has a column of text or bytes, which may leave
// as an Arrow dictionary: each unit carries its chunk's values whole.
bool has_text_or_bytes(const arrow::DataType& type) {
  return std::ranges::any_of(type.fields(), [](const arrow::Field& field) {
    const arrow::TypeId id = field.data_type().id();
    return id == arrow::TypeId::Utf8View || id == arrow::TypeId::BinaryView;
  });
}

// The rows of a unit exported at once: a stretch where that decodes only
// its rows (no filter, values read, no text or bytes), else the unit whole.
uint64_t most_export_rows(const ScanExecution& scan, bool rows_only, const arrow::DataType& type) {
  return !scan.has_filter() && !rows_only && !has_text_or_bytes(type) ? kMostPlainExportRows : UINT64_MAX;
}

// The splits of a scan whose units leave a stretch at a time taken from the
// scan and not handed out, at most: each holds its segments' bytes, read
// ahead of a thread that decodes a split in a few hundred microseconds, so
// half of DuckDB's threads find one ready. A sum over 30M rows of one
// column on sixteen threads took 11.5 ms with four, 9.6 with eight and 9.3
// with eighteen, which touched 1,000 more pages.
size_t most_ready_plain_splits(size_t threads) { return std::max<size_t>(1, threads / 2); }

}  // namespace

SplitStream::SplitStream(std::shared_ptr<const OpenedTable> table, ScanExecution scan, arrow::DataType batch_type,
                         size_t threads, uint64_t first_unit_rows, std::optional<Expression> rows_only, FileHold hold)
    : table_(std::move(table)),
      batch_type_(std::move(batch_type)),
      most_export_rows_(most_export_rows(scan, rows_only.has_value(), batch_type_)),
      most_ready_(std::clamp<size_t>(table_->max_in_flight, 1,
                                     most_export_rows_ == kMostPlainExportRows ? most_ready_plain_splits(threads)
                                                                               : table_->max_in_flight)),
      // The scan's tasks under way keep the table's concurrency (its
      // `scan_concurrency`), not the bound above: the splits a task joins
      // follow from it, hence where units and their vectors end, of which
      // DuckDB's COPY makes its row groups; half of a few threads joined
      // others. A small selection has all its splits in flight at once.
      ahead_(std::make_shared<ReadAhead>(std::move(scan), table_->runtime,
                                         stream_bound(scan, std::max<size_t>(1, table_->max_in_flight)))),
      rows_only_(std::move(rows_only)),
      hold_(std::move(hold)) {
  number_of_rows = static_cast<int64_t>(table_->rows);
  unit_rows_ = DoublingRamp(first_unit_rows, kMaxSplitRows);
  if (rows_only_) {
    rows_only_total_ = ahead_->stream.scan().selected_rows();
    ahead_->splits_to_share = (rows_only_total_ + kMaxSplitRows - 1) / kMaxSplitRows;
    return;
  }
  auto [credits, taken] = unbounded_channel<char>();
  credits_.emplace(std::move(credits));
  credits_->try_send(1);
  taken_credits_.emplace(std::move(taken));
  threads_ = threads;
}

void SplitStream::start(bool lend_start) {
  if (!taken_credits_) return;  // reads no value
  std::call_once(started_, [&] {
    // DuckDB's threads may start a file's scan while finishing an interrupted
    // statement, after its runtime is gone: the statement fails, nothing
    // stops. The coroutine dropped unstarted tells the waiting threads of it.
    // Lent from here, its first split waits for the thread that takes it;
    // a file started ahead of its turn starts on a worker instead, which
    // reads its first split meanwhile.
    std::optional<TarnelResult<Task<void>>> producer;
    auto spawn = [&] {
      producer.emplace(table_->runtime.try_spawn(read_ahead(ReadAheadEnd(ahead_), std::move(*taken_credits_), threads_)));
    };
    if (lend_start)
      table_->runtime.run_here(spawn);
    else
      spawn();
    if (!producer->ok()) throw read_error(producer->error());
    producer_.emplace(std::move(*producer).value());
  });
}

size_t SplitStream::splits_to_share() const {
  std::unique_lock<std::mutex> lock(ahead_->mutex);
  ahead_->arrived.wait(lock, [&] { return ahead_->splits_to_share.has_value(); });
  return *ahead_->splits_to_share;
}

double SplitStream::progress() const {
  if (rows_only_) {
    const std::lock_guard<std::mutex> lock(ahead_->mutex);
    return rows_only_total_ == 0 ? 100.0
                                 : 100.0 * static_cast<double>(rows_taken_) / static_cast<double>(rows_only_total_);
  }
  const size_t splits = split_count();
  return splits == 0 ? 100.0
                     : 100.0 * static_cast<double>(ahead_->stream.splits_done()) / static_cast<double>(splits);
}

std::optional<ScanUnit> SplitStream::take_rows_only() {
  uint64_t rows = 0;
  uint64_t first_row = 0;
  duckdb::idx_t batch = 0;
  {
    const std::lock_guard<std::mutex> lock(ahead_->mutex);
    rows = std::min<uint64_t>(unit_rows_.now(), rows_only_total_ - rows_taken_);
    if (rows == 0) return std::nullopt;
    unit_rows_.grow();
    batch = next_batch_++;
    first_row = rows_taken_;
    rows_taken_ += rows;
  }
  TarnelResult<ArrayRef> none =
      StructArray::new_unchecked(FieldNames(std::vector<FieldName>()), {}, rows, Validity::non_nullable());
  if (!none.ok()) throw read_error(none.error());
  TarnelResult<ArrayRef> projected = rows_only_->evaluate(*none);
  if (!projected.ok()) throw read_error(projected.error());
  return ScanUnit{std::move(projected).value(), batch, first_row, table_.get()};
}

bool SplitStream::has_rows_now() const {
  if (rows_only_) return true;
  const std::lock_guard<std::mutex> lock(ahead_->mutex);
  return done_ || (split_ && taken_ < split_->len()) || !ahead_->ready.empty() || ahead_->stopped ||
         ahead_->claims->pending();
}

std::optional<ScanUnit> SplitStream::take() {
  for (;;) {
    HandOut after;
    std::optional<ScanUnit> unit;
    try {
      unit = take(after);
    } catch (...) {
      hand_out(after);
      throw;
    }
    hand_out(after);
    if (!after.ask_again) return unit;
  }
}

std::optional<ScanUnit> SplitStream::take(HandOut& after) {
  if (rows_only_) return take_rows_only();
  // Credits and the wake of another thread go out once the lock is
  // released: a thread woken while it is held only waits for it, and
  // the credits run the read-ahead's next task on this thread. In plain
  // code, not in a destructor: a send allocates, and can fail.
  return take_locked(after);
}

void SplitStream::lend(size_t credits) {
  if (credits == 0 && !ahead_->claims->pending()) return;
  table_->runtime.run_here([&] {
    for (; credits > 0; --credits) credits_->try_send(1);
    ahead_->claims->claim_one();
  });
}

void SplitStream::hand_out(HandOut& after) {
  lend(std::exchange(after.credits, 0));
  if (std::exchange(after.wake_another, false)) ahead_->tell_arrived(false);
}

std::optional<ScanUnit> SplitStream::take_locked(HandOut& after) {
  std::unique_lock<std::mutex> lock(ahead_->mutex);
  after.credits = std::exchange(credits_due_, 0);
  while (!split_ || taken_ == split_->len()) {
    if (done_) return std::nullopt;
    if (ahead_->ready.empty()) {
      after.credits += std::exchange(credits_due_, 0);
      if (after.credits > 0 || ahead_->claims->pending()) {
        // The read-ahead may wait for them, or its next split for this
        // thread. Lent once the caller holds no lock: a claimed task reads
        // and decodes a whole split here, while the other threads claim
        // theirs.
        after.ask_again = true;
        return std::nullopt;
      }
      if (ahead_->stopped) throw read_error(TarnelError::other("the scan was stopped"));
      // Or rows of the split another thread took, the end it met, or a task to claim.
      ahead_->arrived.wait(lock, [&] {
        return !ahead_->ready.empty() || ahead_->stopped || done_ || (split_ && taken_ < split_->len()) ||
               ahead_->claims->pending();
      });
      continue;
    }
    SplitResult& next = ahead_->ready.front();
    // Left queued: every thread that asks fails alike.
    if (!next.ok()) throw read_error(next.error());
    std::optional<ArrayRef> split = std::move(*next);
    ahead_->ready.pop_front();
    if (!split) {
      done_ = true;
      return std::nullopt;
    }
    split_ = std::move(split);
    taken_ = 0;
    // One more split for the one handed out, and more while ramping up.
    credits_due_ += 1 + allowed_ready_.grow();
  }
  const uint64_t end = std::min<uint64_t>(taken_ + unit_rows_.now(), split_->len());
  unit_rows_.grow();
  TarnelResult<ArrayRef> rows = split_->slice(taken_, end);
  if (!rows.ok()) throw read_error(rows.error());
  ScanUnit unit{std::move(rows).value(), next_batch_++, rows_taken_, table_.get(), most_export_rows_};
  rows_taken_ += end - taken_;
  taken_ = end;
  // Rows left for another waiting thread: wake one (each passes it on).
  after.wake_another = taken_ < split_->len() || !ahead_->ready.empty();
  return unit;
}

std::optional<ScanUnit> split_off_rest(ScanUnit& unit) {
  const uint64_t rows = unit.rows.len();
  const uint64_t first = unit.most_export_rows;
  if (rows <= first) return std::nullopt;
  const auto failure = [&unit] { return failed_to_convert(unit.file->path); };
  ScanUnit rest{or_throw(unit.rows.slice(first, rows), failure), unit.batch_index, unit.first_row + first, unit.file,
                first};
  unit.rows = or_throw(unit.rows.slice(0, first), failure);
  return rest;
}

duckdb::shared_ptr<ArrowChunk> SplitStream::exported(ArrayRef rows, const arrow::DataType& type, std::string_view path,
                                                     ExecutionCtx& ctx) const {
  auto chunk = duckdb::make_shared_ptr<ArrowChunk>();
  auto arrow_session = table_->session.get_or_insert_default<ArrowSession>();
  const auto failure = [path] { return failed_to_convert(path); };
  auto exported = or_throw(to_arrow(*arrow_session, std::move(rows), arrow::Field("", type, false), ctx), failure);
  or_throw(std::move(exported).into_c(&chunk->arrow_array), failure);
  return chunk;
}

ExportedUnit SplitStream::to_duckdb_arrow(ScanUnit unit) const {
  ExecutionCtx ctx(table_->session);
  const std::string_view path = unit.file->path;
  StructArray columns = or_throw(to_struct(std::move(unit.rows), ctx), [path] { return failed_to_convert(path); });
  const std::span<const arrow::Field> plain = batch_type_.fields();
  std::vector<std::optional<arrow::DataType>> dictionaries(plain.size());
  std::vector<arrow::Field> fields;
  for (size_t i = 0; i < plain.size() && i < columns.nfields(); ++i) {
    const arrow::TypeId id = plain[i].data_type().id();
    if (id != arrow::TypeId::Utf8View && id != arrow::TypeId::BinaryView) continue;
    dictionaries[i] = dictionary_arrow_type(columns.field(i), plain[i].data_type());
    if (!dictionaries[i]) continue;
    if (fields.empty()) fields.assign(plain.begin(), plain.end());
    fields[i] = arrow::Field(plain[i].name(), *dictionaries[i], plain[i].nullable(), plain[i].metadata());
  }
  if (fields.empty()) return ExportedUnit{exported(std::move(columns).into_array(), batch_type_, path, ctx), {}};
  return ExportedUnit{exported(std::move(columns).into_array(), arrow::DataType::struct_(std::move(fields)), path, ctx),
                      std::move(dictionaries)};
}

duckdb::shared_ptr<ArrowChunk> SplitStream::to_plain_arrow(ScanUnit unit) const {
  ExecutionCtx ctx(table_->session);
  return exported(std::move(unit.rows), batch_type_, unit.file->path, ctx);
}

duckdb::shared_ptr<ArrowChunk> SplitStream::GetNextChunk() {
  std::optional<ScanUnit> unit = take();
  if (!unit) return duckdb::make_shared_ptr<ArrowChunk>();  // no release callback: the end
  return to_plain_arrow(std::move(*unit));
}

duckdb::IOException SplitStream::read_error(const TarnelError& error) const {
  return duckdb::IOException(failed_to_read(table_->path) + error.to_string());
}

}  // namespace tarnel::sql::read_tarnel

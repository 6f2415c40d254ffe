#include "convert/parquet_array_stream.hpp"

#include <algorithm>
#include <deque>

#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/io/channel.hpp"
#include "tarnel/io/producer_end.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/strategy/chunk_permits.hpp"

namespace tarnel::tui {
namespace {

using Item = TarnelResult<ArrayRef>;
using ReaderRef = std::shared_ptr<ParquetBatchReader>;

// The reader's database runs a query on the thread that fetches from it, so
// one query reads at the speed of one thread. Ranges of row groups are read
// by queries of their own, side by side.
constexpr uint64_t kRangeRows = 4 * sql::kParquetBatchRows;
// Bytes of batches each range may read ahead of the writer. Counted in
// units, whatever the batch's size; a batch larger than the whole share still
// passes, alone. A range that waits for the writer reads nothing, so a share
// smaller than a row group's batches leaves the ranges behind the first one
// mostly idle: with 8 MiB each, a table of fifteen columns, four of them
// strings (about 30 MiB a row group), was read by a core and a half, and
// converted in a sixth more time than with 16 MiB each, which cost a
// twentieth more peak memory. The share stays the same however many ranges
// read: with 96 MiB shared among ten ranges, they waited for the writer
// about three seconds in all over a conversion of 30M rows, and the writer
// waited for the first range 0.2 s, against 0.04 s with 16 MiB each.
constexpr uint64_t kRangeReadAheadBytes = 16 << 20;
constexpr uint64_t kReadAheadUnitBytes = 64 << 10;

// The read-ahead of one range, in units.
constexpr size_t kRangeReadAheadUnits = kRangeReadAheadBytes / kReadAheadUnitBytes;

// The units an item holds of its range's read-ahead; an error holds one.
size_t read_ahead_units(const Item& item) {
  const uint64_t bytes = item.ok() ? item->nbytes() : 0;
  return std::clamp<size_t>((bytes + kReadAheadUnitBytes - 1) / kReadAheadUnitBytes, 1, kRangeReadAheadUnits);
}
// Batches read by one CPU task: each task and its hand-back wake a thread,
// which costs about as much as copying a batch.
constexpr size_t kBatchesPerRead = 4;

// Ranges started before the first batch arrives. A range's query decodes its
// first pages as it starts: a dozen started at once share the processors, and
// the first ranges, which the writer waits for, come no sooner than the last.
constexpr size_t kRangesAtStart = 4;

// Decoding Parquet takes about a third of the processor time of a
// conversion, the compression the rest, but a range's thread also waits
// for its query to open and pauses between its tasks: with three in eight
// processors reading (six of 16), the writer waited for the first range a
// third of the time it took its batches, and with half of them (eight) a
// tenth. Each range's query holds its row group's pages in DuckDB's memory
// besides its read-ahead, so more ranges at once only hold more memory.
size_t parallel_ranges(const TarnelSession& session) {
  return std::clamp<size_t>(runtime_handle(session).upgrade()->worker_threads() / 2, 2, 8);
}

// Every range's query reads the statistics of each row group of the file to
// find its own, so the ranges of a file of many row groups cost more than
// their reading: at 30M rows in 245 row groups, one range each, that took a
// thirtieth of the conversion's processor time. Ranges grow past
// `kRangeRows` to keep at most this many of them; not to fewer, for a range
// larger than its share of the read-ahead waits for the writer halfway.
constexpr uint64_t kMostRanges = 128;

// The first ranges of a file hold no more than `kRangeRows` rows each (a
// row group at least). The writer's first blocks of every column (a
// megabyte each: a quarter of a million rows of 32-bit values, several row
// groups of a dictionary's codes) wait for those rows, and a range is read by
// one thread: in ranges of two row groups, one thread read the whole of the
// first block while the others read ahead of it.
constexpr size_t kSmallRangesAtStart = 8;

// Consecutive row groups joined until each range holds at least `kRangeRows`
// rows (more in a file of many row groups, past the first ranges); a single
// range of everything when the file cannot be read by ranges.
std::vector<std::pair<size_t, size_t>> row_group_ranges(const ParquetBatchReader& reader) {
  std::vector<std::pair<size_t, size_t>> ranges;
  if (!reader.reads_row_group_ranges()) return ranges;
  const std::vector<uint64_t>& rows = reader.row_group_rows();
  uint64_t total = 0;
  for (const uint64_t group_rows : rows) total += group_rows;
  const uint64_t range_rows = std::max(kRangeRows, (total + kMostRanges - 1) / kMostRanges);
  size_t first = 0;
  uint64_t held = 0;
  for (size_t g = 0; g < rows.size(); ++g) {
    held += rows[g];
    const uint64_t wanted = ranges.size() < kSmallRangesAtStart ? kRangeRows : range_rows;
    if (held >= wanted || g + 1 == rows.size()) {
      ranges.emplace_back(first, g + 1);
      first = g + 1;
      held = 0;
    }
  }
  return ranges;
}

// Each batch is one non-nullable struct array of the file's columns.
std::optional<Item> read_batch(ParquetBatchReader& reader) {
  auto batch = reader.next();
  if (!batch.ok()) return Item(std::move(batch).take_error());
  if (!batch->has_value()) return std::nullopt;
  return from_arrow_record_batch(**batch, false);
}

// Reads up to `count` batches; fewer at the end of the range or after an error.
std::vector<Item> read_batches(ParquetBatchReader& reader, size_t count) {
  std::vector<Item> items;
  while (items.size() < count) {
    std::optional<Item> item = read_batch(reader);
    if (!item) break;
    const bool failed = !item->ok();
    items.push_back(std::move(*item));
    if (failed) break;
  }
  return items;
}

// Reads one range's batches (opening its reader first, unless it is the whole
// file) into `tx`, a few per CPU task; stops after an error or when the
// receiver is gone. Reading a batch is mostly decoding (the file's pages are
// read through the page cache), so it runs on the runtime's workers beside the
// writing: on the blocking pool a dozen readers more than there are processors
// took the processors from the writing and made the conversion 1.5x slower.
asio::awaitable<void> read_range(ReaderRef file, std::optional<std::pair<size_t, size_t>> range, TarnelSession session,
                                 Sender<Item> tx, ChunkPermits::Taker read_ahead) {
  const RuntimeHandle handle = runtime_handle(session);
  ReaderRef reader = file;
  // Tasks are named, not temporaries: GCC 12 mishandles temporaries inside co_await.
  if (range) {
    auto opening = handle.spawn_blocking([file, range]() { return file->row_groups(range->first, range->second); });
    auto opened = co_await opening.join();
    if (!opened.ok()) {
      Item error(std::move(opened).take_error());
      co_await tx.send(std::move(error));
      co_return;
    }
    reader = std::move(opened).value();
  }
  for (;;) {
    auto reading = handle.spawn_cpu([reader]() { return read_batches(*reader, kBatchesPerRead); });
    std::vector<Item> items = co_await reading.join();
    for (Item& item : items) {
      const bool failed = !item.ok();
      // Units are taken before the batch is handed on, given back as the writer takes it.
      for (size_t unit = read_ahead_units(item); unit > 0; --unit) {
        if (!co_await read_ahead.acquire()) co_return;
      }
      if (!co_await tx.send(std::move(item)) || failed) co_return;
    }
    if (items.size() < kBatchesPerRead) co_return;
  }
}

class ParquetArrayStream final : public ArrayStream {
 public:
  ParquetArrayStream(ReaderRef reader, DType dtype, TarnelSession session, std::shared_ptr<ProgressBar> progress)
      : reader_(std::move(reader)),
        dtype_(std::move(dtype)),
        session_(std::move(session)),
        progress_(std::move(progress)),
        ranges_(row_group_ranges(*reader_)),
        range_count_(std::max<size_t>(ranges_.size(), 1)),
        parallel_(parallel_ranges(session_)) {}

  ~ParquetArrayStream() override {
    if (progress_) progress_->finish();
  }

  const DType& dtype() const override { return dtype_; }

  asio::awaitable<std::optional<Item>> next() override {
    while (!done_) {
      const size_t parallel = received_ ? parallel_ : std::min(parallel_, kRangesAtStart);
      while (started_.size() < parallel && next_range_ < range_count_) start_range();
      if (started_.empty()) break;
      Started& front = started_.front();
      std::optional<Item> item = co_await front.rx.recv();
      if (!item) {
        // Its reading may have ended by what its work threw, the range's
        // rows unread.
        co_await join_ended_producer(front.reading);
        started_.pop_front();
        continue;
      }
      for (size_t unit = read_ahead_units(*item); unit > 0; --unit) front.read_ahead->release();
      received_ = true;
      if (progress_) progress_->inc();
      if (!item->ok()) {
        done_ = true;  // a failed batch ends the stream
        started_.clear();
      }
      co_return item;
    }
    done_ = true;
    if (progress_) progress_->finish();
    release_reader();
    co_return std::nullopt;
  }

 private:
  struct Started {
    Receiver<Item> rx;
    std::unique_ptr<ChunkPermits> read_ahead;  // in units of bytes
    std::optional<Task<void>> reading;  // dropped with the stream: the reading stops
  };

  // Closing the file's database takes tens of milliseconds: done on the
  // blocking pool once every range is read, beside the writing of the rest,
  // rather than after the file is written. Other holders of the reader, if
  // any, keep it open.
  void release_reader() {
    if (!reader_) return;
    runtime_handle(session_).spawn_blocking([reader = std::move(reader_)]() mutable { reader.reset(); }).detach();
  }

  void start_range() {
    std::optional<std::pair<size_t, size_t>> range;
    if (!ranges_.empty()) range = ranges_[next_range_];
    ++next_range_;
    // Each batch takes a unit at least: the channel never holds more batches than there are units.
    auto [tx, rx] = channel<Item>(kRangeReadAheadUnits);
    auto read_ahead = std::make_unique<ChunkPermits>(kRangeReadAheadUnits);
    Task<void> reading = runtime_handle(session_).spawn(
        read_range(reader_, range, session_, std::move(tx), read_ahead->taker()));
    started_.push_back(Started{std::move(rx), std::move(read_ahead), std::move(reading)});
  }

  ReaderRef reader_;
  DType dtype_;
  TarnelSession session_;
  std::shared_ptr<ProgressBar> progress_;
  std::vector<std::pair<size_t, size_t>> ranges_;
  size_t range_count_;
  size_t parallel_;
  size_t next_range_ = 0;
  std::deque<Started> started_;  // in file order
  bool received_ = false;        // a batch has arrived
  bool done_ = false;
};

}  // namespace

ArrayStreamPtr parquet_array_stream(std::shared_ptr<ParquetBatchReader> reader, DType dtype, TarnelSession session,
                                    std::shared_ptr<ProgressBar> progress) {
  return std::make_unique<ParquetArrayStream>(std::move(reader), std::move(dtype), std::move(session),
                                              std::move(progress));
}

}  // namespace tarnel::tui

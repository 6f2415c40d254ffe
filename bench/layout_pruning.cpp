// Zone-map pruning on a sorted i64 column of 10M rows written as zoned
// chunks of flat segments kept in memory: a 1%-selective filter `a < k`
// against the unfiltered read of the same column, time and bytes read;
// straight from the layout reader, and through the scan as read_tarnel runs it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <cstring>
#include <numeric>
#include <thread>

#include <tarnel/utils/parallelism.hpp>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/encoding.hpp>
#include <tarnel/layout/layouts/chunked/chunked_strategy.hpp>
#include <tarnel/layout/layouts/flat/flat_strategy.hpp>
#include <tarnel/layout/layouts/zoned/zoned_strategy.hpp>
#include <tarnel/layout/segments/segment_sink.hpp>
#include <tarnel/layout/segments/segment_source.hpp>
#include <tarnel/scan/scan_builder.hpp>

#include "reader_session.hpp"

namespace tarnel {
namespace {

constexpr int64_t kRows = 10'000'000;
constexpr uint64_t kZone = 8192;

class Segments final : public SegmentSink, public SegmentSource {
 public:
  asio::awaitable<TarnelResult<SegmentId>> write(SequenceId id, std::vector<ByteBuffer> buffers) override {
    TN_CO_TRY(co_await id.wait_for_turn());
    size_t total = 0;
    for (const ByteBuffer& b : buffers) total += b.len();
    HostAllocation bytes = HostAllocation::allocate(total, Alignment(std::max<uint64_t>(8, buffers.front().alignment().bytes())));
    size_t at = 0;
    for (const ByteBuffer& b : buffers) {
      if (b.len()) std::memcpy(bytes.as_mut_bytes().data() + at, b.data(), b.len());
      at += b.len();
    }
    std::lock_guard lock(mutex_);
    segments_.push_back(std::move(bytes).freeze());
    co_return SegmentId(static_cast<uint32_t>(segments_.size() - 1));
  }
  SegmentFuture request(SegmentId id) override { return read(this, id); }
  std::atomic<uint64_t> bytes_read{0};

 private:
  static SegmentFuture read(Segments* self, SegmentId id) {
    ByteBuffer segment;
    {
      std::lock_guard lock(self->mutex_);
      segment = self->segments_.at(id.value());
    }
    self->bytes_read += segment.len();
    co_return BufferHandle(std::move(segment));
  }
  std::mutex mutex_;
  std::vector<ByteBuffer> segments_;
};

struct Column {
  Runtime runtime;
  TarnelSession session = bench::reader_session(runtime);
  std::shared_ptr<Segments> segments = std::make_shared<Segments>();
  LayoutReaderRef reader;

  Column() {
    std::vector<ArrayRef> chunks;
    for (int64_t start = 0; start < kRows; start += kZone) {
      std::vector<int64_t> values(static_cast<size_t>(std::min<int64_t>(kZone, kRows - start)));
      std::iota(values.begin(), values.end(), start);
      chunks.push_back(PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array());
    }
    auto flat = std::make_shared<FlatLayoutStrategy>();
    LayoutStrategyRef strategy = std::make_shared<ZonedStrategy>(std::make_shared<ChunkedLayoutStrategy>(flat), flat,
                                                                 ZonedStrategyOptions{.zone_len = kZone});
    auto work = [&]() -> asio::awaitable<TarnelResult<LayoutRef>> {
      auto [first, eof] = SequenceId::split(SequenceId::root());
      auto stream = chunks_stream(DType::primitive(PType::I64, Nullability::NonNullable), std::move(first), std::move(chunks));
      auto awaited =
          co_await strategy->write_stream(ArrayContext(), segments, std::move(stream), std::move(eof), session);
      co_return awaited;
    };
    LayoutRef layout = *block_on(runtime.handle(), work());
    reader = *layout->new_reader(ReaderArgs{"", segments, session, empty_reader_map()});
  }

  // Every split of the column straight from the reader, one after another:
  // pruned once over all rows by `filter` when given, then each split the
  // zones keep filtered and projected.
  asio::awaitable<TarnelResult<uint64_t>> read(std::optional<Expression> filter) {
    const RowRange all{0, static_cast<uint64_t>(kRows)};
    Mask kept = Mask::new_true(all.len());
    if (filter) {
      TN_CO_ASSIGN_OR_RETURN(MaskFuture pruned, reader->evaluate_pruning(all, *filter, Mask::new_true(all.len())));
      TN_CO_ASSIGN_OR_RETURN(kept, co_await pruned.get());
    }
    uint64_t rows = 0;
    for (uint64_t start = 0; start < all.end; start += kZone) {
      const RowRange range{start, std::min<uint64_t>(all.end, start + kZone)};
      Mask split = kept.slice(range.start, range.end);
      if (split.all_false()) continue;
      MaskFuture mask = MaskFuture::ready(std::move(split));
      if (filter) {
        TN_CO_ASSIGN_OR_RETURN(mask, reader->evaluate_filter(range, *filter, std::move(mask)));
      }
      TN_CO_ASSIGN_OR_RETURN(ArrayFuture projection, reader->evaluate_projection(range, root(), mask));
      TN_CO_ASSIGN_OR_RETURN(ArrayRef array, co_await std::move(projection));
      // A consumer reads the values: execute them as a query engine would.
      ExecutionCtx ctx(session);
      TN_CO_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
      rows += canonical.array().len();
    }
    co_return rows;
  }

  // The column through the scan, as read_tarnel runs it: split at the
  // chunks, pruned and filtered by `filter` when given, each split made
  // canonical as a query engine would read it, `in_flight` splits at once.
  asio::awaitable<TarnelResult<uint64_t>> scan(std::optional<Expression> filter, size_t in_flight) {
    ScanBuilder builder(session, reader);
    builder.with_map([this](ArrayRef array) -> TarnelResult<ArrayRef> {
      ExecutionCtx ctx(session);
      TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
      return std::move(canonical).into_array();
    });
    if (filter) builder.with_filter(std::move(*filter));
    TN_CO_ASSIGN_OR_RETURN(RepeatedScan prepared, std::move(builder).prepare());
    ScanStream stream(prepared.execution(std::nullopt, ItemBounds::Tasks), runtime.handle(), in_flight);
    uint64_t rows = 0;
    for (;;) {
      TN_CO_ASSIGN_OR_RETURN(std::optional<ArrayRef> next, co_await stream.next());
      if (!next) co_return rows;
      rows += next->len();
    }
  }
};

Column& column() {
  static Column c;
  return c;
}

// One split at a time, or as many in flight as read_tarnel allows.
size_t in_flight(const benchmark::State& state) {
  return state.range(0) == 0 ? 1 : processor_count() + 2;
}

Expression one_percent() { return lt_expr(root(), lit(Scalar::primitive<int64_t>(kRows / 100, Nullability::NonNullable))); }

// CPU seconds of every thread of the process: the work done, whatever the
// machine's load does to the wall time of handing tasks between threads.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

void run(benchmark::State& state, const std::optional<Expression>& filter, bool through_scan) {
  Column& c = column();
  const double cpu_start = process_cpu_seconds();
  for (auto _ : state) {
    c.segments->bytes_read = 0;
    auto rows = block_on(c.runtime.handle(), through_scan ? c.scan(filter, in_flight(state)) : c.read(filter));
    if (!rows.ok()) state.SkipWithError(rows.error().to_string().c_str());
    benchmark::DoNotOptimize(rows);
    state.counters["rows"] = static_cast<double>(rows.ok() ? *rows : 0);
    state.counters["bytes_read"] = static_cast<double>(c.segments->bytes_read.load());
  }
  state.counters["process_cpu_ms"] =
      1e3 * (process_cpu_seconds() - cpu_start) / static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
}

void BM_UnfilteredScan(benchmark::State& state) { run(state, std::nullopt, false); }
void BM_OnePercentFilter(benchmark::State& state) { run(state, one_percent(), false); }
void BM_ScanUnfiltered(benchmark::State& state) { run(state, std::nullopt, true); }
void BM_ScanOnePercentFilter(benchmark::State& state) { run(state, one_percent(), true); }

BENCHMARK(BM_UnfilteredScan)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OnePercentFilter)->Unit(benchmark::kMillisecond)->UseRealTime();
// Argument 0: one split at a time; 1: the scan's full read-ahead.
BENCHMARK(BM_ScanUnfiltered)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ScanOnePercentFilter)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tarnel

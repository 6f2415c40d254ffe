// Zone-map pruning on a sorted i64 column of 10M rows written as zoned
// chunks of flat segments kept in memory: a 1%-selective filter `a < k`
// against the unfiltered scan of the same column, time and bytes read.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <numeric>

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
      co_return co_await strategy->write_stream(ArrayContext(), segments, std::move(stream), std::move(eof), session);
    };
    LayoutRef layout = *block_on(runtime.handle(), work());
    reader = *layout->new_reader(ReaderArgs{"", segments, session, empty_reader_map()});
  }

  // Every split of the column, pruned and filtered by `filter` when given, then projected.
  asio::awaitable<TarnelResult<uint64_t>> scan(std::optional<Expression> filter) {
    uint64_t rows = 0;
    for (uint64_t start = 0; start < static_cast<uint64_t>(kRows); start += kZone) {
      const RowRange range{start, std::min<uint64_t>(kRows, start + kZone)};
      SharedMaskFuture mask = SharedMaskFuture::new_true(range.len());
      if (filter) {
        TN_CO_ASSIGN_OR_RETURN(SharedMaskFuture pruned, reader->evaluate_pruning(range, *filter, Mask::new_true(range.len())));
        TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await pruned.get());
        if (kept.all_false()) continue;
        TN_CO_ASSIGN_OR_RETURN(mask, reader->evaluate_filter(range, *filter, SharedMaskFuture::ready(std::move(kept))));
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
};

Column& column() {
  static Column c;
  return c;
}

void run_scan(benchmark::State& state, std::optional<Expression> filter) {
  Column& c = column();
  for (auto _ : state) {
    c.segments->bytes_read = 0;
    auto rows = block_on(c.runtime.handle(), c.scan(filter));
    if (!rows.ok()) state.SkipWithError(rows.error().to_string().c_str());
    benchmark::DoNotOptimize(rows);
    state.counters["rows"] = static_cast<double>(rows.ok() ? *rows : 0);
    state.counters["bytes_read"] = static_cast<double>(c.segments->bytes_read.load());
  }
}

void BM_UnfilteredScan(benchmark::State& state) { run_scan(state, std::nullopt); }
void BM_OnePercentFilter(benchmark::State& state) {
  run_scan(state, lt_expr(root(), lit(Scalar::primitive<int64_t>(kRows / 100, Nullability::NonNullable))));
}

BENCHMARK(BM_UnfilteredScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OnePercentFilter)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel

// The file layer against plain system calls on the same bytes, in one run:
//   - random-order reads of 4,096 segments of 64 KiB (8 requesters) through
//     an opened file's segment source, against one sequential pread pass;
//     reports read calls per segment;
//   - writing 256 MiB of mixed-size segments through the file writer,
//     against write(2) of the same buffers;
//   - opening a file of 1,000 columns and decoding its footer.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <numeric>
#include <random>
#include <system_error>

#include <benchmark/benchmark.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/footer/serializer.hpp"
#include "tarnel/file/open/open_options.hpp"
#include "tarnel/file/writer/file_writer.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/io/std_file.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/struct_/struct_layout.hpp"

namespace tarnel {
namespace {

constexpr uint64_t kSegment = 64 << 10;
constexpr uint32_t kSegments = 4096;

// A directory of this run's own, made on first use and removed as the
// program ends: runs at the same time never share or overwrite files.
class BenchDir {
 public:
  BenchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarnel-file-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), pattern);
    path_ = std::move(pattern);
  }
  ~BenchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDir(const BenchDir&) = delete;
  BenchDir& operator=(const BenchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& bench_dir() {
  static const BenchDir dir;
  return dir.path();
}

struct Env {
  Runtime runtime;
  TarnelSession session = TarnelSession::empty();
  Env() { with_runtime(session, runtime.handle()); }
};
Env& env() {
  static Env e;
  return e;
}

// Writes one segment per chunk: `sizes[i]` bytes for chunk i, aligned to 8.
// The bytes are made once, outside the measured writes.
class SizedSegmentsStrategy final : public LayoutStrategy {
 public:
  explicit SizedSegmentsStrategy(const std::vector<uint64_t>& sizes) {
    for (uint64_t s : sizes) buffers_.push_back(BufferMut<uint8_t>::zeroed_aligned(s, Alignment(8)).freeze());
  }
  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId,
                                                        TarnelSession) const override {
    size_t i = 0;
    uint64_t rows = 0;
    while (auto item = co_await stream->next()) {
      if (!item->ok()) co_return std::move(*item).take_error();
      SequencedChunk chunk = std::move(*item).value();
      rows += chunk.chunk.len();
      std::vector<ByteBuffer> buffers;
      buffers.push_back(buffers_[i++ % buffers_.size()]);
      TN_CO_TRY(co_await sink->write(std::move(chunk.sequence_id), std::move(buffers)));
    }
    co_return LayoutRef(FlatLayout::make(rows, stream->dtype(), SegmentId(0), ReadContext({}), std::nullopt));
  }
  uint64_t buffered_bytes() const override { return 0; }

 private:
  std::vector<ByteBuffer> buffers_;
};

const DType& i32() {
  static const DType t = DType::primitive(PType::I32, Nullability::NonNullable);
  return t;
}

ArrayStreamPtr chunks(size_t n) {
  const ArrayRef one = PrimitiveArray::from_buffer(Buffer<int32_t>::copy_from({1}), Validity::non_nullable()).into_array();
  std::vector<TarnelResult<ArrayRef>> items;
  items.reserve(n);
  for (size_t i = 0; i < n; ++i) items.emplace_back(one);
  return array_stream_of(i32(), std::move(items));
}

TarnelResult<WrittenFile> write_file(const std::string& path, LayoutStrategyRef strategy, size_t count) {
  TN_ASSIGN_OR_RETURN(auto out, LocalFileWrite::create(path, env().runtime.handle()));
  auto options = TarnelWriteOptions(env().session).with_strategy(std::move(strategy));
  TN_ASSIGN_OR_RETURN(WrittenFile written,
                      block_on(env().runtime.handle(), std::move(options).write(*out, chunks(count))));
  TN_TRY(block_on(env().runtime.handle(), out->commit()));
  return written;
}

const std::string& segments_file() {
  static const std::string path = [] {
    std::string p = bench_dir() + "/segments.tarnel";
    // Written once per run: 4 bytes of magic, the segments, the footer.
    auto written = write_file(p, std::make_shared<SizedSegmentsStrategy>(std::vector<uint64_t>{kSegment}), kSegments);
    if (!written.ok()) throw std::runtime_error(written.error().to_string());
    return p;
  }();
  return path;
}

// Counts the byte source's reads.
class CountingReadAt final : public TarnelReadAt {
 public:
  explicit CountingReadAt(TarnelReadAtRef inner) : inner_(std::move(inner)) {}
  std::string_view uri() const override { return inner_->uri(); }
  std::optional<CoalesceWindow> coalesce_window() const override { return inner_->coalesce_window(); }
  std::size_t concurrency() const override { return inner_->concurrency(); }
  asio::awaitable<TarnelResult<uint64_t>> size() const override { return inner_->size(); }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length, Alignment a) const override {
    reads.fetch_add(1, std::memory_order_relaxed);
    return inner_->read_at(offset, length, a);
  }
  mutable std::atomic<uint64_t> reads{0};

 private:
  TarnelReadAtRef inner_;
};

// Like a scan: asks for every segment of its share up front (nothing is read
// until awaited), then awaits them in its order.
asio::awaitable<TarnelResult<uint64_t>> requester(SegmentSourceRef source, std::vector<uint32_t> ids) {
  std::vector<SegmentFuture> pending;
  pending.reserve(ids.size());
  for (uint32_t id : ids) pending.push_back(source->request(SegmentId(id)));
  uint64_t bytes = 0;
  for (SegmentFuture& f : pending) {
    TN_CO_ASSIGN_OR_RETURN(BufferHandle b, co_await std::move(f));
    bytes += b.len();
  }
  co_return bytes;
}

// Opens the file and reads every segment in `ids` order through 8 requesters;
// returns the byte source's read calls, less the opening read.
uint64_t read_all(const std::string& path, const std::vector<uint32_t>& ids) {
  auto local = LocalFileReadAt::open(path, env().session);
  auto counting = std::make_shared<CountingReadAt>(*local);
  auto file = block_on(env().runtime.handle(), TarnelOpenOptions(env().session).open(counting));
  std::vector<Task<TarnelResult<uint64_t>>> tasks;
  for (size_t r = 0; r < 8; ++r) {
    std::vector<uint32_t> share(ids.begin() + r * ids.size() / 8, ids.begin() + (r + 1) * ids.size() / 8);
    tasks.push_back(env().runtime.handle().spawn(requester(file->segment_source(), std::move(share))));
  }
  uint64_t bytes = 0;
  for (auto& t : tasks) bytes += t.blocking_join().value();
  benchmark::DoNotOptimize(bytes);
  return counting->reads.load() - 1;
}

void BM_RandomSegmentReads(benchmark::State& state) {
  const std::string& path = segments_file();
  std::vector<uint32_t> ids(kSegments);
  std::iota(ids.begin(), ids.end(), 0);
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  // One pass untimed: the first buffers a process takes are fresh pages that
  // the kernel clears on first touch. Left in the first iteration, they made
  // it several times slower than the rest, and when it alone outlasted the
  // minimum time it was all that was reported. The sequential pass allocates
  // its buffer before timing.
  read_all(path, ids);
  uint64_t reads = 0, files = 0;
  for (auto _ : state) {
    reads += read_all(path, ids);
    ++files;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegments * kSegment));
  state.counters["segments_per_read"] = double(kSegments) * double(files) / double(reads);
}
BENCHMARK(BM_RandomSegmentReads)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SequentialPread(benchmark::State& state) {
  const std::string& path = segments_file();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const uint64_t size = std::filesystem::file_size(path);
  std::vector<uint8_t> buffer(4 << 20);
  for (auto _ : state) {
    for (uint64_t at = 0; at < size;) {
      const ssize_t n = ::pread(fd, buffer.data(), std::min<uint64_t>(buffer.size(), size - at), static_cast<off_t>(at));
      if (n <= 0) break;
      at += static_cast<uint64_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSegments * kSegment));
}
BENCHMARK(BM_SequentialPread)->Unit(benchmark::kMillisecond)->UseRealTime();

// 256 MiB in segments of 4 KiB to 1 MiB.
std::vector<uint64_t> mixed_sizes() {
  std::vector<uint64_t> sizes;
  std::mt19937 rng(11);
  uint64_t total = 0;
  while (total < (256u << 20)) {
    const uint64_t s = uint64_t{4096} << (rng() % 9);
    sizes.push_back(s);
    total += s;
  }
  return sizes;
}

void BM_FileWriterMixedSegments(benchmark::State& state) {
  const std::vector<uint64_t> sizes = mixed_sizes();
  const auto strategy = std::make_shared<SizedSegmentsStrategy>(sizes);
  const std::string path = bench_dir() + "/written.tarnel";
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto written = write_file(path, strategy, sizes.size());
    if (!written.ok()) state.SkipWithError(written.error().to_string().c_str());
    bytes += written->size;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_FileWriterMixedSegments)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RawWriteMixedSegments(benchmark::State& state) {
  const std::vector<uint64_t> sizes = mixed_sizes();
  std::vector<ByteBuffer> buffers;
  for (uint64_t s : sizes) buffers.push_back(BufferMut<uint8_t>::zeroed_aligned(s, Alignment(8)).freeze());
  const std::string path = bench_dir() + "/raw.bin";
  uint64_t bytes = 0;
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (const ByteBuffer& b : buffers) {
      const uint8_t* p = b.data();
      for (size_t left = b.len(); left > 0;) {
        const ssize_t n = ::write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
      }
      bytes += b.len();
    }
    ::fsync(fd);  // the file writer's commit syncs too
    ::close(fd);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_RawWriteMixedSegments)->Unit(benchmark::kMillisecond)->UseRealTime();

// The end of a file of 1,000 i32 columns, each a flat layout of one segment.
const std::vector<uint8_t>& wide_file() {
  static const std::vector<uint8_t> bytes = [] {
    std::vector<std::pair<FieldName, DType>> fields;
    std::vector<LayoutRef> children;
    std::vector<SegmentSpec> specs;
    for (uint32_t i = 0; i < 1000; ++i) {
      fields.emplace_back(FieldName("column_" + std::to_string(i)), i32());
      children.push_back(FlatLayout::make(1000, i32(), SegmentId(i), ReadContext({}), std::nullopt));
      specs.push_back(SegmentSpec{4 + uint64_t{i} * 8, 8, Alignment(8)});
    }
    const DType dtype = DType::struct_(StructFields::from_pairs(std::move(fields)), Nullability::NonNullable);
    FileLayout layout;
    layout.root = StructLayout::build(dtype, 1000, OwnedLayoutChildren::make(std::move(children))).value();
    layout.segment_specs = std::make_shared<const std::vector<SegmentSpec>>(specs);
    layout.array_ids = ReadContext({Id("tarnel.primitive")});
    std::vector<uint8_t> out(4 + 8000, 0);
    const std::vector<ByteBuffer> end = FooterSerializer(layout, out.size(), false).serialize().value();
    for (const ByteBuffer& b : end) out.insert(out.end(), b.begin(), b.end());
    return out;
  }();
  return bytes;
}

class MemoryReadAt final : public TarnelReadAt {
 public:
  explicit MemoryReadAt(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}
  std::string_view uri() const override { return "memory"; }
  std::optional<CoalesceWindow> coalesce_window() const override { return std::nullopt; }
  std::size_t concurrency() const override { return 1; }
  asio::awaitable<TarnelResult<uint64_t>> size() const override { co_return bytes_.size(); }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length, Alignment a) const override {
    co_return BufferHandle(
        BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(bytes_).subspan(offset, length), a).freeze());
  }

 private:
  const std::vector<uint8_t>& bytes_;
};

void BM_OpenWideFile(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = wide_file();
  auto source = std::make_shared<MemoryReadAt>(bytes);
  for (auto _ : state) {
    auto file = block_on(env().runtime.handle(), TarnelOpenOptions(env().session).open(source));
    if (!file.ok()) state.SkipWithError(file.error().to_string().c_str());
    benchmark::DoNotOptimize(file->row_count());
  }
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_OpenWideFile)->Unit(benchmark::kMicrosecond);

// The same bytes copied once: the floor under the open.
void BM_CopyWideFileEnd(benchmark::State& state) {
  const std::vector<uint8_t>& bytes = wide_file();
  for (auto _ : state) {
    std::vector<uint8_t> copy(bytes.end() - std::min<size_t>(bytes.size(), 65535), bytes.end());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_CopyWideFileEnd)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarnel

// The file segment source over an in-memory byte source: lazy requests,
// shared reads, merged reads and the errors requesters see.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/segments/file_source.hpp"
#include "tarnel/io/shared_future.hpp"

namespace tarnel {
namespace {

// Bytes in memory; records every read. `short_by` trims each answer; a
// `gate` holds every answer until it completes.
struct MemorySource {
  std::vector<uint8_t> bytes;
  // Left empty in the tests where segments must be read one by one; with a window set,
  // neighbouring requests can be answered from one read.
  std::optional<CoalesceWindow> window;
  uint64_t parallel = 8;
  uint64_t short_by = 0;
  bool in_place = false;
  std::optional<SharedFuture<bool>> gate;
  // Guards both vectors below. They are mutable because read_at is const yet logs each call, and
  // reads can arrive from runtime threads while a test thread polls read_count().
  mutable std::mutex lock;
  mutable std::vector<std::pair<uint64_t, uint64_t>> reads;
  mutable std::vector<std::thread::id> read_threads;

  std::string uri() const { return "memory://test"; }
  uint64_t concurrency() const { return parallel; }
  std::optional<CoalesceWindow> coalesce_window() const { return window; }
  bool reads_in_place() const { return in_place; }
  asio::awaitable<TarnelResult<BufferHandle>> read_at(uint64_t offset, uint64_t length, Alignment alignment) const {
    {
      // The inner scope frees the mutex before the co_await on the gate. Holding it across that
      // suspension would block read_count(), which tests poll while a read is held.
      std::lock_guard guard(lock);
      // Logged before the gate is awaited, so a count of 1 tells a test that the read has started
      // even though it has no answer yet. Both vectors grow under one lock, so equal indexes
      // describe the same read.
      reads.emplace_back(offset, length);
      read_threads.push_back(std::this_thread::get_id());
    }
    if (gate) (void)co_await gate->get();
    // The min keeps the unsigned subtraction from wrapping when short_by exceeds length. With
    // short_by 1, a read of 32 bytes answers 31; with 0 it answers in full.
    const uint64_t n = length - std::min(length, short_by);
    // The answer is a fresh copy at the requested alignment, so it does not point into bytes. The
    // subspan needs offset + n to lie within bytes, which holds for reads that stay inside the
    // laid-out specs.
    co_return BufferHandle(BufferMut<uint8_t>::copy_from_aligned(
                               std::span<const uint8_t>(bytes).subspan(offset, n), alignment)
                               .freeze());
  }
  size_t read_count() const {
    std::lock_guard guard(lock);
    return reads.size();
  }
};

// A test calls make_source first, which lays out the bytes and fills specs, and then open, which
// hands those same specs to the file source. Until make_source has run, specs is null.
class FileSourceTest : public ::testing::Test {
 protected:
  // `count` segments of `len` bytes, each holding its index in every byte.
  std::shared_ptr<MemorySource> make_source(uint32_t count, uint32_t len, std::optional<CoalesceWindow> window) {
    auto source = std::make_shared<MemorySource>();
    source->window = window;
    // A new vector replaces the earlier one, so specs describes only the source made last; a test
    // that made two sources could open only the second with matching offsets.
    specs = std::make_shared<std::vector<SegmentSpec>>();
    // Four leading bytes keep the first segment off offset 0: padding to a multiple of 8 puts it
    // at 8. Segments of 16 bytes then start at 8, 24, 40 and 56 with no gaps, while segments of
    // 100 bytes start at 8, 112, 216 and 320 with 4 bytes of padding between them.
    source->bytes.assign(4, 'T');
    for (uint32_t i = 0; i < count; ++i) {
      while (source->bytes.size() % 8 != 0) source->bytes.push_back(0);
      specs->push_back({source->bytes.size(), len, Alignment(8)});
      // The fill value is the index cut to one byte, so a segment can be told from its content
      // only while count stays at 256 or below.
      source->bytes.insert(source->bytes.end(), len, static_cast<uint8_t>(i));
    }
    return source;
  }
  std::shared_ptr<FileSegmentSource> open(std::shared_ptr<MemorySource> source) {
    return FileSegmentSource::open(specs, std::move(source), runtime.handle(),
                                   RequestMetrics::create(registry, {}));
  }

  Runtime runtime{RuntimeOptions{4, 4}};
  DefaultMetricsRegistry registry;
  std::shared_ptr<std::vector<SegmentSpec>> specs;
};

asio::awaitable<std::vector<TarnelResult<BufferHandle>>> request_all(std::shared_ptr<SegmentSource> source,
                                                                     std::vector<uint32_t> ids) {
  // Register every request first, then await them: they can share reads.
  std::vector<SegmentFuture> futures;
  // Calling request registers it at once, before anything is awaited. Requesting and awaiting in a
  // single loop would leave one request outstanding at a time and nothing to merge.
  for (uint32_t id : ids) futures.push_back(source->request(SegmentId(id)));
  std::vector<TarnelResult<BufferHandle>> out;
  // Answers are collected in the order of ids, whatever order the reads took, so callers can
  // compare out[i] with ids[i].
  for (auto& f : futures) out.push_back(co_await std::move(f));
  co_return out;
}

TEST_F(FileSourceTest, MissingSegment) {
  auto file = open(make_source(3, 16, std::nullopt));
  // Three segments have ids 0 to 2, so 3 is the first id past the end.
  auto r = block_on(runtime.handle(), request_all(file, {3}));
  ASSERT_FALSE(r[0].ok());
  EXPECT_EQ(r[0].error().message(), "Missing segment: SegmentId(3)");
}

TEST_F(FileSourceTest, RequestsAreAnsweredWithTheirBytesAndAlignment) {
  auto source = make_source(5, 24, std::nullopt);
  auto file = open(source);
  auto r = block_on(runtime.handle(), request_all(file, {4, 0, 2}));
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(r[i].ok()) << r[i].error();
    const ByteBuffer& b = r[i].value().expect_host();
    EXPECT_EQ(b.len(), 24u);
    EXPECT_EQ(b[0], (std::vector<uint8_t>{4, 0, 2})[i]);
    EXPECT_TRUE(Alignment(8).is_aligned(b.data()));
  }
  // Without a window, three requests cost three reads; segment 0 is not joined to another.
  EXPECT_EQ(source->read_count(), 3u);
}

TEST_F(FileSourceTest, RegisteredRequestsRideAlongInOneMergedRead) {
  auto source = make_source(64, 100, CoalesceWindow{1 << 20, 4 << 20});
  source->parallel = 1;
  auto file = open(source);
  std::vector<uint32_t> ids;
  // 37 is odd and so shares no factor with 64, which makes this a permutation: 0, 37, 10, 47 and
  // so on. Each segment is asked for once, out of file order, so merging cannot depend on the
  // order of requests.
  for (uint32_t i = 0; i < 64; ++i) ids.push_back((i * 37) % 64);
  auto r = block_on(runtime.handle(), request_all(file, ids));
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(r[i].ok());
    // The last byte of the 100 is checked because a slice cut too late from the merged read would
    // end in padding or in the next segment.
    EXPECT_EQ(r[i].value().expect_host()[99], ids[i]);
  }
  EXPECT_EQ(source->read_count(), 1u);
}

// Awaits each of `ids` in turn, noting the thread that awaited it; a request
// of `abandoned` is made first and never awaited.
asio::awaitable<std::vector<TarnelResult<BufferHandle>>> await_in_turn(std::shared_ptr<SegmentSource> source,
                                                                      uint32_t abandoned, std::vector<uint32_t> ids,
                                                                      std::vector<std::thread::id>* awaiting) {
  // This future stays alive until the coroutine ends, so the test covers a request that is held
  // but not awaited, unlike one that is dropped early.
  SegmentFuture never_awaited = source->request(SegmentId(abandoned));
  std::vector<SegmentFuture> futures;
  for (const uint32_t id : ids) futures.push_back(source->request(SegmentId(id)));
  std::vector<TarnelResult<BufferHandle>> out;
  for (auto& f : futures) {
    // Noted directly before the co_await, since a coroutine may resume on another thread after
    // each suspension. The pointer must stay valid until the coroutine finishes, which block_on
    // ensures for its caller.
    awaiting->push_back(std::this_thread::get_id());
    out.push_back(co_await std::move(f));
  }
  co_return out;
}

// A source that reads in place (a local file) has each segment read alone,
// when it is awaited, by the thread awaiting it: no merged read, no loop.
TEST_F(FileSourceTest, AnInPlaceSourceReadsEachAwaitedSegmentOnTheAwaitingThread) {
  auto source = make_source(8, 100, CoalesceWindow{1 << 20, 4 << 20});
  // The window set above would allow merging, so two separate reads below show that in_place takes
  // precedence over it.
  source->in_place = true;
  auto file = open(source);
  std::vector<std::thread::id> awaiting;
  const std::vector<uint32_t> ids = {5, 1};
  auto r = block_on(runtime.handle(), await_in_turn(file, 3, ids, &awaiting));
  ASSERT_EQ(source->reads.size(), 2u);
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_TRUE(r[i].ok()) << r[i].error();
    const ByteBuffer& bytes = r[i].value().expect_host();
    EXPECT_EQ(bytes.len(), 100u);
    EXPECT_EQ(bytes[0], ids[i]);
    EXPECT_TRUE(Alignment(8).is_aligned(bytes.data()));
    // Reads follow the order of awaiting, not of the file: segment 5 at offset 528 comes first,
    // then segment 1 at 112. Segment 3 was requested before both and does not appear.
    EXPECT_EQ(source->reads[i], std::make_pair((*specs)[ids[i]].offset, uint64_t{100}));
    EXPECT_EQ(source->read_threads[i], awaiting[i]);
  }
}

TEST_F(FileSourceTest, AnAbandonedRequestIsNeverRead) {
  auto source = make_source(4, 16, std::nullopt);
  auto file = open(source);
  { SegmentFuture dropped = file->request(SegmentId(1)); }
  auto r = block_on(runtime.handle(), request_all(file, {2}));
  ASSERT_TRUE(r[0].ok());
  EXPECT_EQ(source->read_count(), 1u);
  // Segment 2 starts at 40 and the dropped segment 1 at 24, so the offset proves which of the two
  // was read.
  EXPECT_EQ(source->reads[0].first, (*specs)[2].offset);
}

TEST_F(FileSourceTest, AShortReadFailsEveryRequestOfTheRead) {
  auto source = make_source(2, 16, CoalesceWindow{1 << 20, 4 << 20});
  source->short_by = 1;
  auto file = open(source);
  auto r = block_on(runtime.handle(), request_all(file, {0, 1}));
  // The two segments are adjacent and merge into one read of 32 bytes, of which 31 arrive. Segment
  // 0 fails too, although its own 16 bytes are all there.
  for (const auto& one : r) {
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().kind(), ErrorKind::Shared);
    EXPECT_NE(one.error().to_string().find("FileSegmentSource: expected buffer of length 32 but received 31."),
              std::string::npos)
        << one.error();
  }
}

TEST_F(FileSourceTest, DedupSharesOneReadPerSegment) {
  auto source = make_source(3, 16, std::nullopt);
  auto dedup = std::make_shared<DedupSegmentSource>(open(source), runtime.handle());
  // The source has no coalescing window, so a single read for the three requests comes from the
  // dedup wrapper and not from merging.
  auto r = block_on(runtime.handle(), request_all(dedup, {1, 1, 1}));
  for (const auto& one : r) {
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one.value().expect_host()[0], 1);
  }
  EXPECT_EQ(source->read_count(), 1u);
  // All handles gone: a later request reads again.
  auto again = block_on(runtime.handle(), request_all(dedup, {1}));
  ASSERT_TRUE(again[0].ok());
  // The buffers in r are still alive here, so the second read shows that a finished answer is not
  // kept for later requests; sharing needs requests that overlap.
  EXPECT_EQ(source->read_count(), 2u);
}

TEST_F(FileSourceTest, DedupSharesAFailedRead) {
  auto source = make_source(2, 16, std::nullopt);
  source->short_by = 1;
  auto dedup = std::make_shared<DedupSegmentSource>(open(source), runtime.handle());
  auto r = block_on(runtime.handle(), request_all(dedup, {1, 1}));
  for (const auto& one : r) {
    ASSERT_FALSE(one.ok());
    EXPECT_EQ(one.error().kind(), ErrorKind::Shared);
    EXPECT_NE(one.error().to_string().find("expected buffer of length 16 but received 15"), std::string::npos)
        << one.error();
  }
  // The second request receives the stored failure; it does not trigger another attempt.
  EXPECT_EQ(source->read_count(), 1u);
}

// The first request of a shared read may be cancelled while the read is
// under way; the read goes on for the other request of the segment, which
// gets its bytes without a second read.
TEST_F(FileSourceTest, DedupOutlivesTheRequestThatStartedItsRead) {
  auto source = make_source(2, 16, std::nullopt);
  auto [gate, open_gate] = SharedFuture<bool>::pending();
  // Set before the source is opened, so the first read is already held at the gate.
  source->gate = gate;
  auto dedup = std::make_shared<DedupSegmentSource>(open(source), runtime.handle());
  // The source is a parameter, not a capture: parameters are moved into the coroutine frame,
  // whereas captures stay in the lambda object and would dangle if the coroutine outlived it.
  auto one = [](std::shared_ptr<SegmentSource> s) -> asio::awaitable<TarnelResult<BufferHandle>> {
    auto awaited = co_await s->request(SegmentId(1));
    co_return awaited;
  };
  auto awaiting = [](SegmentFuture request) -> asio::awaitable<TarnelResult<BufferHandle>> {
    auto awaited = co_await std::move(request);
    co_return awaited;
  };
  Task<TarnelResult<BufferHandle>> first = runtime.handle().spawn(one(dedup));
  while (source->read_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Asked for here, not in a task that may start late: it joins the read
  // before the first request goes away.
  Task<TarnelResult<BufferHandle>> second = runtime.handle().spawn(awaiting(dedup->request(SegmentId(1))));
  // The gate is still closed, so the read cannot have finished before its first requester is
  // aborted. Opening the gate first would let the test pass without covering the cancellation.
  first.abort();
  std::move(open_gate).complete(true);
  TarnelResult<BufferHandle> read = second.blocking_join();
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read->len(), 16u);
  EXPECT_EQ(read->expect_host()[0], 1);
  EXPECT_EQ(source->read_count(), 1u);
}

// With one read allowed in flight, requests that come while it is under way
// wait in the driver and then share the next read.
TEST_F(FileSourceTest, WithConcurrencyOneLaterRequestsWaitAndMergeIntoTheNextRead) {
  auto source = make_source(4, 16, CoalesceWindow{1 << 20, 4 << 20});
  // The held read for segment 0 takes up the only slot, which is what forces the later requests to
  // wait.
  source->parallel = 1;
  auto [gate, open_gate] = SharedFuture<bool>::pending();
  source->gate = gate;
  auto file = open(source);
  Task<std::vector<TarnelResult<BufferHandle>>> first = runtime.handle().spawn(request_all(file, {0}));
  while (source->read_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  Task<std::vector<TarnelResult<BufferHandle>>> later = runtime.handle().spawn(request_all(file, {3, 1, 2}));
  // Gives the later task time to register its requests and, if the limit were ignored, to start a
  // read that the next check would catch.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(source->read_count(), 1u);
  std::move(open_gate).complete(true);
  for (const auto& r : first.blocking_join()) ASSERT_TRUE(r.ok()) << r.error();
  const std::vector<TarnelResult<BufferHandle>> rest = later.blocking_join();
  for (size_t i = 0; i < rest.size(); ++i) {
    ASSERT_TRUE(rest[i].ok()) << rest[i].error();
    EXPECT_EQ(rest[i]->expect_host()[0], (std::vector<uint8_t>{3, 1, 2})[i]);
  }
  ASSERT_EQ(source->read_count(), 2u);
  // Segments 1 to 3 lie at 24, 40 and 56, so the merged read starts at 24 and ends at 56 + 16 =
  // 72. It spans them in file order although they were asked for as 3, 1, 2.
  EXPECT_EQ(source->reads[1].first, (*specs)[1].offset);
  EXPECT_EQ(source->reads[1].first + source->reads[1].second, (*specs)[3].offset + 16);
}

// Every request of a shared read abandoned: the read is withdrawn, and a
// later request of the segment reads afresh.
TEST_F(FileSourceTest, DedupReadsAfreshOnceEveryRequestIsGone) {
  auto source = make_source(2, 16, std::nullopt);
  auto [gate, open_gate] = SharedFuture<bool>::pending();
  source->gate = gate;
  auto dedup = std::make_shared<DedupSegmentSource>(open(source), runtime.handle());
  auto one = [](std::shared_ptr<SegmentSource> s) -> asio::awaitable<TarnelResult<BufferHandle>> {
    auto awaited = co_await s->request(SegmentId(1));
    co_return awaited;
  };
  {
    Task<TarnelResult<BufferHandle>> only = runtime.handle().spawn(one(dedup));
    while (source->read_count() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop that follows waits for the task to finish, because a request made while the aborted
    // one still existed could join the old read instead of starting its own.
    only.abort();
    while (!only.is_finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::move(open_gate).complete(true);
  TarnelResult<BufferHandle> again = runtime.handle().spawn(one(dedup)).blocking_join();
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(again->expect_host()[0], 1);
  // The withdrawn read counts as well, since it was logged before it reached the gate.
  EXPECT_EQ(source->read_count(), 2u);
}

// A file used after the runtime it was opened on is gone: every request is
// an error, never a stop.
TEST_F(FileSourceTest, DedupAfterItsRuntimeIsGoneGivesErrors) {
  auto source = make_source(2, 16, std::nullopt);
  std::shared_ptr<DedupSegmentSource> dedup;
  {
    Runtime gone{RuntimeOptions{1, 1}};
    // The fixture's open helper is bypassed because it binds the file to the fixture's runtime,
    // which lives through the whole test.
    auto file = FileSegmentSource::open(specs, source, gone.handle(), RequestMetrics::create(registry, {}));
    dedup = std::make_shared<DedupSegmentSource>(file, gone.handle());
  }
  // The fixture's runtime drives the awaiting, so the coroutine itself can run and the errors come
  // from the file's own lost loop.
  auto r = block_on(runtime.handle(), request_all(dedup, {1, 1}));
  for (const auto& one : r) {
    ASSERT_FALSE(one.ok());
    EXPECT_NE(one.error().to_string().find("the I/O loop is gone"), std::string::npos) << one.error();
  }
}

// A range is read alone at its offset in the file, even among whole-segment
// requests that merge with each other; the wrappers pass it on.
TEST_F(FileSourceTest, RangesAreReadAloneAtTheirOffset) {
  auto source = make_source(4, 100, CoalesceWindow{1 << 20, 4 << 20});
  source->parallel = 1;
  auto file = open(source);
  auto dedup = std::make_shared<DedupSegmentSource>(file, runtime.handle());
  EXPECT_EQ(dedup->segment_len(SegmentId(1)), 100u);
  EXPECT_EQ(dedup->segment_len(SegmentId(4)), std::nullopt);
  // The coroutine reaches dedup through the lambda's captures, so the named object work has to
  // outlive it; block_on returns before work goes out of scope.
  auto work = [&]() -> asio::awaitable<std::vector<TarnelResult<BufferHandle>>> {
    std::vector<SegmentFuture> futures;
    futures.push_back(dedup->request(SegmentId(0)));
    // Offsets count from the start of the segment: segment 1 begins at 112, so this reads 5 bytes
    // at 122. The range below reads the last byte of segment 3, at 320 + 99 = 419.
    futures.push_back(dedup->request_range(SegmentId(1), 10, 5));
    futures.push_back(dedup->request(SegmentId(2)));
    futures.push_back(dedup->request_range(SegmentId(3), 99, 1));
    std::vector<TarnelResult<BufferHandle>> out;
    for (auto& f : futures) out.push_back(co_await std::move(f));
    co_return out;
  };
  auto r = block_on(runtime.handle(), work());
  const std::vector<std::pair<uint64_t, uint8_t>> expected = {{100, 0}, {5, 1}, {100, 2}, {1, 3}};  // length, byte
  for (size_t i = 0; i < r.size(); ++i) {
    ASSERT_TRUE(r[i].ok()) << r[i].error();
    EXPECT_EQ(r[i]->len(), expected[i].first);
    EXPECT_EQ(r[i]->expect_host()[0], expected[i].second);
  }
  // The second range covers the whole segment and the first lies inside it, yet each gets its own
  // read. Answers keep the order of the ranges.
  auto batch = block_on(runtime.handle(), dedup->request_ranges(SegmentId(1), {{50, 2}, {0, 100}}));
  ASSERT_TRUE(batch.ok()) << batch.error();
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0].len(), 2u);
  EXPECT_EQ((*batch)[1].len(), 100u);
  // The size is taken from the vector below because read_count() would lock this non-recursive
  // mutex a second time on the same thread.
  std::lock_guard guard(source->lock);
  const auto& reads = source->reads;
  ASSERT_EQ(reads.size(), 5u);  // segments 0 and 2 in one read, each range alone
  EXPECT_NE(std::find(reads.begin(), reads.end(), std::pair<uint64_t, uint64_t>((*specs)[1].offset + 10, 5)),
            reads.end());
  EXPECT_NE(std::find(reads.begin(), reads.end(), std::pair<uint64_t, uint64_t>((*specs)[3].offset + 99, 1)),
            reads.end());
}

TEST_F(FileSourceTest, ARangeOutsideItsSegmentIsAnError) {
  struct Case {
    uint32_t segment;
    uint64_t offset, length;
    std::string error;
  };
  // An empty range is still refused when it starts past the end, as with offset 17. In the third
  // case offset + length wraps to 3, so a plain check of the sum against 16 would accept it.
  const std::vector<Case> cases = {
      {1, 16, 1, "1 bytes at offset 16 of segment SegmentId(1) lie past its 16 bytes"},
      {1, 17, 0, "0 bytes at offset 17 of segment SegmentId(1) lie past its 16 bytes"},
      {1, 4, UINT64_MAX, "18446744073709551615 bytes at offset 4 of segment SegmentId(1) lie past its 16 bytes"},
      {2, 0, 1, "Missing segment: SegmentId(2)"},
  };
  auto source = make_source(2, 16, std::nullopt);
  auto file = open(source);
  for (const Case& c : cases) {
    auto r = block_on(runtime.handle(), file->request_range(SegmentId(c.segment), c.offset, c.length));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
    // The empty range at offset 0 comes first to show that one bad range fails the whole batch
    // with the same message as a single request.
    auto batch = block_on(runtime.handle(), file->request_ranges(SegmentId(c.segment), {{0, 0}, {c.offset, c.length}}));
    ASSERT_FALSE(batch.ok());
    EXPECT_EQ(batch.error().message(), c.error);
  }
  // Bounds and ids are checked against the specs alone, before any read is issued.
  EXPECT_EQ(source->read_count(), 0u);
}

// Makes its own runtime and source, since it runs in the child process of a death test. The list
// of segments is empty: the stop comes from open itself, without any request.
void open_with_concurrency_zero() {
  Runtime runtime{RuntimeOptions{1, 1}};
  auto source = std::make_shared<MemorySource>();
  source->parallel = 0;
  DefaultMetricsRegistry registry;
  (void)FileSegmentSource::open(std::make_shared<std::vector<SegmentSpec>>(), source, runtime.handle(),
                                RequestMetrics::create(registry, {}));
}

TEST(FileSourceStops, ConcurrencyZero) {
  // If open returned normally, the child would not exit with 101 and the test would fail. The
  // expected text is a regular expression, hence the escaped parentheses.
  EXPECT_EXIT(open_with_concurrency_zero(), ::testing::ExitedWithCode(101),
              "TarnelReadAt::concurrency returned 0 \\(uri=memory://test\\); this would stall I/O");
}

}  // namespace
}  // namespace tarnel

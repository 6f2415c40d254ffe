// Files that a file system registered in DuckDB serves are read through it:
// it sees every read of a query, and a read it fails ends the query with
// "Failed to read Tarnel file: …", never a crash. COPY … TO such a path
// writes through it, and a write it fails leaves nothing behind.

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tarnel/io/object_store_io.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/metrics/metrics.hpp>
#include <tarnel/testing/prefixed_file_system.hpp>

#include "read_tarnel/duckdb_file_source.hpp"
#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

constexpr std::string_view kPrefix = "counting://";

// What the test file system did, and whether it fails reads.
struct Reads {
  std::atomic<uint64_t> count = 0;
  std::atomic<uint64_t> bytes = 0;
  std::atomic<bool> fail = false;
  std::atomic<uint64_t> bytes_written = 0;
  std::atomic<bool> fail_writes = false;
};

// Serves "counting://<local path>" from the local file; every positional
// read is counted, and fails while `fail` is set; so are writes, with
// `fail_writes`.
class CountingFileSystem final : public tarnel::testing::PrefixedLocalFileSystem {
 public:
  explicit CountingFileSystem(std::shared_ptr<Reads> reads)
      : PrefixedLocalFileSystem(std::string(kPrefix), "CountingFileSystem"), reads_(std::move(reads)) {}

 private:
  void before_read(int64_t bytes) override {
    reads_->count.fetch_add(1);
    if (reads_->fail.load()) throw duckdb::IOException("injected read failure");
    reads_->bytes.fetch_add(static_cast<uint64_t>(bytes));
  }
  void before_write(int64_t bytes) override {
    if (reads_->fail_writes.load()) throw duckdb::IOException("injected write failure");
    reads_->bytes_written.fetch_add(static_cast<uint64_t>(bytes));
  }

  std::shared_ptr<Reads> reads_;
};

class DuckDBFileSystemTest : public ReadTarnelTest {
 protected:
  DuckDBFileSystemTest() {
    session_.replace(MetricsSession{registry_});
    db_->instance->GetFileSystem().RegisterSubSystem(duckdb::make_uniq<CountingFileSystem>(reads_));
  }

  // Bytes of all files read through the session's byte sources.
  uint64_t bytes_measured() const {
    uint64_t total = 0;
    for (const Metric& metric : registry_->snapshot()) {
      if (metric.name.view() == "tarnel.io.read.total_size") total += metric.value.counter()->value();
    }
    return total;
  }

  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
  std::shared_ptr<MetricsRegistry> registry_ = std::make_shared<DefaultMetricsRegistry>();
};

TEST_F(DuckDBFileSystemTest, TheFileSystemServesEveryReadOfAQuery) {
  const std::string path = write_file("served", testing::kMixedRows, 4000);
  write_file("served_too", "SELECT * FROM (" + std::string(testing::kMixedRows) + ") LIMIT 5000", 1000);
  const char* queries[] = {
      "SELECT * FROM {t}",
      "SELECT count(*), sum(small), min(s) FROM {t} WHERE i BETWEEN 1000 AND 20000",
      "SELECT i, file_row_number FROM {t} WHERE file_row_number IN (3, 29999)",
  };
  struct Source {
    std::string served;
    std::string local;
  } sources[] = {
      {"read_tarnel('" + std::string(kPrefix) + path + "')", "read_tarnel('" + path + "')"},
      {"read_tarnel('" + std::string(kPrefix) + dir_ + "/served*.tarnel')", "read_tarnel('" + dir_ + "/served*.tarnel')"},
  };
  for (const Source& source : sources) {
    for (const char* query : queries) {
      EXPECT_EQ(differing_rows_between(query, source.served, source.local), 0u) << query << " over " << source.served;
      // Every byte read of the served files went through the file system,
      // and through nothing else.
      const uint64_t served_before = reads_->bytes.load();
      const uint64_t measured_before = bytes_measured();
      auto result = con_->Query(replace(query, source.served));
      ASSERT_FALSE(result->HasError()) << result->GetError();
      const uint64_t served = reads_->bytes.load() - served_before;
      EXPECT_GT(served, 0u) << query;
      EXPECT_EQ(bytes_measured() - measured_before, served) << query;
    }
  }
}

TEST_F(DuckDBFileSystemTest, AFailedReadEndsTheQueryWithAnError) {
  const std::string path = write_file("failing", testing::kMixedRows, 4000);
  const std::string served = std::string(kPrefix) + path;
  // Once its footer is cached, a query fails in the scan; before, in the
  // inference of its schema.
  ASSERT_FALSE(con_->Query("SELECT count(*) FROM read_tarnel('" + served + "')")->HasError());
  reads_->fail = true;
  auto scanned = con_->Query("SELECT sum(i) FROM read_tarnel('" + served + "')");
  ASSERT_TRUE(scanned->HasError());
  EXPECT_NE(scanned->GetError().find("Failed to read Tarnel file: " + served), std::string::npos) << scanned->GetError();
  EXPECT_NE(scanned->GetError().find("injected read failure"), std::string::npos) << scanned->GetError();

  write_file("unopened", "SELECT 1 AS one");
  const std::string unopened = std::string(kPrefix) + dir_ + "/unopened.tarnel";
  auto opened = con_->Query("SELECT * FROM read_tarnel('" + unopened + "')");
  ASSERT_TRUE(opened->HasError());
  EXPECT_NE(opened->GetError().find("Failed to infer schema: Failed to open Tarnel file " + unopened +
                                    ": Object store error: injected read failure"),
            std::string::npos)
      << opened->GetError();
  reads_->fail = false;
  EXPECT_FALSE(con_->Query("SELECT sum(i) FROM read_tarnel('" + served + "')")->HasError());
}

// The layout reader events of `query`'s opens of `path`, in order: "creating"
// or "reusing".
std::vector<std::string> reader_events(duckdb::Connection& con, const std::string& query, const std::string& path) {
  std::vector<std::string> lines;
  {
    const testing::LogCapture log(spdlog::level::trace, 1 << 16);
    auto result = con.Query(query);
    EXPECT_FALSE(result->HasError()) << result->GetError();
    lines = log.lines();
  }
  std::vector<std::string> events;
  const std::string prefix = "tarnel_sql::persistent::opener: ";
  for (const std::string& line : lines) {
    for (const char* event : {"creating", "reusing"}) {
      if (line == prefix + event + " layout reader for " + path + "\n") events.emplace_back(event);
    }
  }
  return events;
}

// Opens of one file share its layout reader while one of them holds it: the
// two namings of a list, a query while another still streams. Once none
// holds it the next open builds another: a file DuckDB's file system serves
// is not kept open between queries, unlike a local one, whose reader stays
// with it. A file rewritten since is never read through the old reader.
TEST_F(DuckDBFileSystemTest, OpensOfAFileShareItsLayoutReaderWhileOneHoldsIt) {
  const std::string local = write_file("shared", "SELECT range::BIGINT AS i FROM range(5000)");
  const std::string served = std::string(kPrefix) + local;
  const std::string one = "read_tarnel('" + served + "')";
  const std::string twice = "read_tarnel(['" + served + "', '" + served + "'])";
  const std::vector<std::string> created{"creating"};
  EXPECT_EQ(reader_events(*con_, "SELECT count(*), sum(i) FROM " + twice, served),
            (std::vector<std::string>{"creating", "reusing"}));
  EXPECT_EQ(reader_events(*con_, "SELECT sum(i) FROM " + one, served), created);
  {
    auto streaming = con_->SendQuery("SELECT i FROM " + one);
    ASSERT_FALSE(streaming->HasError()) << streaming->GetError();
    duckdb::Connection other(*db_);
    EXPECT_EQ(reader_events(other, "SELECT max(i) FROM " + one, served), std::vector<std::string>{"reusing"});
    // Rewritten meanwhile: its own reader, its own rows.
    write_file("shared", "SELECT range::BIGINT AS i FROM range(7)");
    EXPECT_EQ(reader_events(other, "SELECT max(i) FROM " + one, served), created);
    auto rewritten = other.Query("SELECT max(i) FROM " + one);
    ASSERT_FALSE(rewritten->HasError()) << rewritten->GetError();
    EXPECT_EQ(rewritten->GetValue(0, 0).ToString(), "6");
  }
  EXPECT_EQ(reader_events(*con_, "SELECT sum(i) FROM " + one, served), created);
  // A local file kept open keeps its reader from one query to the next.
  const std::string kept = "read_tarnel('" + local + "')";
  EXPECT_EQ(reader_events(*con_, "SELECT sum(i) FROM " + kept, local), created);
  EXPECT_EQ(reader_events(*con_, "SELECT sum(i) FROM " + kept, local), std::vector<std::string>{"reusing"});
}

// Serves "slow://<local path>" with reads that take a while, and counts the
// most in flight at once.
class SlowFileSystem final : public tarnel::testing::PrefixedLocalFileSystem {
 public:
  explicit SlowFileSystem(std::shared_ptr<std::atomic<int>> most)
      : PrefixedLocalFileSystem("slow://", "SlowFileSystem"), most_(std::move(most)) {}

  void Read(duckdb::FileHandle& handle, void* buffer, int64_t nr_bytes, duckdb::idx_t location) override {
    const int now = ++in_flight_;
    for (int seen = most_->load(); now > seen && !most_->compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PrefixedLocalFileSystem::Read(handle, buffer, nr_bytes, location);
    --in_flight_;
  }

 private:
  std::atomic<int> in_flight_ = 0;
  std::shared_ptr<std::atomic<int>> most_;
};

// A list of many files opens their footers a bounded number at once, however
// many threads could read them.
TEST_F(ReadTarnelTest, FootersOfManyFilesAreReadABoundedNumberAtOnce) {
  Runtime wide(RuntimeOptions{4, 128});
  TarnelSession session = testing::make_session();
  with_runtime(session, wide.handle());
  std::unique_ptr<duckdb::DuckDB> db = open_offline_database(DatabaseSettings{});
  register_tarnel(*db->instance, session);
  auto most = std::make_shared<std::atomic<int>>(0);
  db->instance->GetFileSystem().RegisterSubSystem(duckdb::make_uniq<SlowFileSystem>(most));
  std::string list;
  for (int k = 0; k < 48; ++k) {
    const std::string path = write_file("footer_" + std::to_string(k), "SELECT " + std::to_string(k) + "::BIGINT AS i");
    list += std::string(list.empty() ? "" : ", ") + "'slow://" + path + "'";
  }
  duckdb::Connection con(*db);
  auto counted = con.Query("SELECT count(*) FROM read_tarnel([" + list + "])");
  ASSERT_FALSE(counted->HasError()) << counted->GetError();
  EXPECT_EQ(counted->GetValue(0, 0).ToString(), "48");
  EXPECT_GT(most->load(), 0);
  EXPECT_LE(most->load(), 32);
}

TEST_F(DuckDBFileSystemTest, RangesOfAServedFileAreReadThroughTheObjectStore) {
  const std::string path = dir_ + "/bytes.bin";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 1000; ++i) out.put(static_cast<char>(i % 251));
  }
  const std::string served = std::string(kPrefix) + path;
  TarnelResult<std::optional<DuckDBObject>> opened =
      open_duckdb_object(db_->instance->GetFileSystem(), runtime_.handle(), served);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  ASSERT_TRUE(opened->has_value());
  const ObjectStoreReadAt source((*opened)->store, served, runtime_.handle(), session_allocator(session_));
  EXPECT_EQ(source.uri(), served);
  auto read = [&](std::vector<ReadRange> ranges) {
    return block_on(runtime_.handle(), source.read_ranges(std::move(ranges), Alignment(8)));
  };
  // Out of order, overlapping, empty and touching the end: each its own bytes.
  const std::vector<ReadRange> ranges = {{900, 100}, {0, 10}, {5, 20}, {500, 0}, {250, 251}};
  const uint64_t reads_before = reads_->count.load();
  TarnelResult<std::vector<BufferHandle>> buffers = read(ranges);
  ASSERT_TRUE(buffers.ok()) << buffers.error().to_string();
  ASSERT_EQ(buffers->size(), ranges.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    const ByteBuffer& bytes = (*buffers)[i].expect_host();
    ASSERT_EQ(bytes.len(), ranges[i].length) << i;
    for (uint64_t b = 0; b < bytes.len(); ++b) ASSERT_EQ(bytes[b], (ranges[i].offset + b) % 251) << i << " byte " << b;
  }
  EXPECT_GE(reads_->count.load() - reads_before, 4u);  // the empty range needs no read

  // A range past the end, or a failing read, fails the batch.
  TarnelResult<std::vector<BufferHandle>> past_end = read({{0, 10}, {995, 6}});
  ASSERT_FALSE(past_end.ok());
  EXPECT_EQ(past_end.error().kind(), ErrorKind::Other);
  EXPECT_NE(past_end.error().to_string().find("Object store stream returned 5 bytes but expected 6 bytes (range: 995..1001)"),
            std::string::npos)
      << past_end.error().to_string();
  reads_->fail = true;
  TarnelResult<std::vector<BufferHandle>> failed = read({{0, 10}});
  reads_->fail = false;
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::ObjectStore);
  EXPECT_NE(failed.error().to_string().find("injected read failure"), std::string::npos) << failed.error().to_string();
}

TEST_F(DuckDBFileSystemTest, ACopyToAServedPathWritesThroughTheFileSystem) {
  const std::string source = "read_tarnel('" + write_file("source", testing::kMixedRows, 4000) + "')";
  const std::string target = dir_ + "/copied.tarnel";
  const std::string served = std::string(kPrefix) + target;
  auto copy = [&](const std::string& select) {
    return con_->Query("COPY (" + select + ") TO '" + served + "' (FORMAT tarnel)");
  };
  auto copied = copy("SELECT * FROM " + source);
  ASSERT_FALSE(copied->HasError()) << copied->GetError();
  EXPECT_EQ(reads_->bytes_written.load(), std::filesystem::file_size(target));
  EXPECT_EQ(differing_rows_between("SELECT * FROM {t}", source, "read_tarnel('" + target + "')"), 0u);

  // A failed write leaves the earlier file as it was, and no temporary file.
  const auto before = std::filesystem::file_size(target);
  reads_->fail_writes = true;
  auto failed = copy("SELECT i FROM " + source + " WHERE i < 10");
  ASSERT_TRUE(failed->HasError());
  EXPECT_NE(failed->GetError().find("injected write failure"), std::string::npos) << failed->GetError();
  reads_->fail_writes = false;
  EXPECT_EQ(std::filesystem::file_size(target), before);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 2u);  // the source and the copy

  // An upload that cannot start says so.
  auto unstarted = con_->Query("COPY (SELECT 1 AS one) TO '" + std::string(kPrefix) + dir_ +
                               "/no/such/dir/x.tarnel' (FORMAT tarnel)");
  ASSERT_TRUE(unstarted->HasError());
  EXPECT_NE(unstarted->GetError().find("Failed to create ObjectStoreWrite: "), std::string::npos)
      << unstarted->GetError();
}

TEST_F(DuckDBFileSystemTest, AnUploadKeepsItsPartsInOrderAndLeavesNothingWhenItFails) {
  const std::string target = dir_ + "/uploaded.bin";
  const std::string served = std::string(kPrefix) + target;
  auto store = std::make_shared<const DuckDBObjectStore>(db_->instance->GetFileSystem(), runtime_.handle());
  // Small parts, so that each flush uploads many of them together.
  const ObjectStoreWriteOptions small{.part_size = 1000, .upload_threshold = 4000};
  auto upload = [&](size_t buffers) -> TarnelResult<std::string> {
    TN_ASSIGN_OR_RETURN(std::unique_ptr<ObjectStoreWrite> write,
                        block_on(runtime_.handle(), ObjectStoreWrite::create(store, served, runtime_.handle(), small)));
    std::string expected;
    for (size_t i = 0; i < buffers; ++i) {
      std::string piece(700, static_cast<char>('a' + i % 26));
      expected += piece;
      TN_ASSIGN_OR_RETURN(ByteBuffer handed_back,
                          block_on(runtime_.handle(), write->write_all(ByteBuffer::copy_from(std::span(
                                                          reinterpret_cast<const uint8_t*>(piece.data()), piece.size())))));
      (void)handed_back;
    }
    TN_TRY(block_on(runtime_.handle(), write->shutdown()));
    return expected;
  };
  TarnelResult<std::string> expected = upload(50);
  ASSERT_TRUE(expected.ok()) << expected.error();
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), *expected);
  EXPECT_EQ(reads_->bytes_written.load(), expected->size());

  // A write that fails on the way leaves the earlier object and no temporary file.
  reads_->fail_writes = true;
  TarnelResult<std::string> failed = upload(50);
  reads_->fail_writes = false;
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().to_string().find("injected write failure"), std::string::npos) << failed.error();
  std::ifstream again(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), *expected);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace
}  // namespace tarnel::sql

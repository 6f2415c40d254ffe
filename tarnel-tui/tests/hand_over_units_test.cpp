// The convert's road from the Parquet reader to the file's bytes, in this
// process: the steps hand each other units of chunks (`HandOverUnit`), the
// reader's threads their batches too, and the file is the same bytes
// whatever the unit and however many workers the runtime has — the bytes
// `tn convert` writes. Row groups are no whole number of batches, and the
// columns hold long strings (whose batches' buffers the writer's blocks
// count), dictionaries, doubles with nulls and timestamps.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "convert/parquet_array_stream.hpp"
#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/btrblocks/builder.hpp"
#include "tarnel/encodings/builtin_session.hpp"
#include "tarnel/file/strategy/write_strategy.hpp"
#include "tarnel/file/writer/file_writer.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/strategy/hand_over.hpp"
#include "tarnel/sql/database_settings.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Keeps what it is given.
class BytesWrite final : public TarnelWrite {
 public:
  asio::awaitable<TarnelResult<ByteBuffer>> write_all(ByteBuffer buffer) override {
    bytes.append(reinterpret_cast<const char*>(buffer.data()), buffer.len());
    co_return buffer;
  }
  asio::awaitable<TarnelResult<void>> flush() override { co_return TarnelResult<void>{}; }
  std::string bytes;
};

// What the convert writes of `parquet` with `workers` workers and steps that
// hand `unit` chunks over at once.
std::string converted(const std::string& parquet, size_t workers, size_t unit) {
  Runtime runtime{RuntimeOptions{.worker_threads = workers}};
  TarnelSession session = builtin_session();
  with_runtime(session, runtime.handle());
  session.replace(HandOverUnit{.chunks = unit});
  auto reader = ParquetBatchReader::open(sql::database_settings(session), parquet, sql::kParquetBatchRows,
                                         parquet_reading_threads(workers));
  EXPECT_TRUE(reader.ok()) << (reader.ok() ? "" : reader.error().to_string());
  if (!reader.ok()) return {};
  std::shared_ptr<ParquetBatchReader> shared = std::move(reader).value();
  auto dtype = dtype_from_arrow_schema(shared->schema().fields());
  EXPECT_TRUE(dtype.ok());
  if (!dtype.ok()) return {};
  ArrayStreamPtr stream = parquet_array_stream(std::move(shared), std::move(dtype).value(), session, nullptr);
  LayoutStrategyRef strategy = WriteStrategyBuilder(session)
                                   .with_compressor(btrblocks::default_scheme_list())
                                   .with_concurrency(workers)
                                   .build();
  BytesWrite target;
  auto written =
      block_on(runtime.handle(), TarnelWriteOptions(session).with_strategy(strategy).write(target, std::move(stream)));
  EXPECT_TRUE(written.ok()) << (written.ok() ? "" : written.error().to_string());
  return target.bytes;
}

TEST(ConvertHandOverUnits, TheFileIsTheSameBytesWhateverTheUnitAndTheWorkers) {
  const std::string dir = make_scratch_dir("hand-over-units");
  const std::string parquet = dir + "/data.parquet";
  write_parquet(parquet,
                "SELECT i AS id, 'name-' || (i % 300) AS name, "
                "'a longer text of row ' || i || ' ' || repeat(chr(97 + (i % 26)::INT), 100) AS text, "
                "CASE WHEN i % 7 = 0 THEN NULL ELSE i / 3.0 END AS ratio, "
                "CASE WHEN i % 1000 = 0 THEN NULL ELSE TIMESTAMP '2020-01-01' + to_seconds(i * 7) END AS ts "
                "FROM range(70000) t(i)",
                "ROW_GROUP_SIZE 20000");
  const TnRun run = run_tn({"convert", "-q", "data.parquet"}, dir);
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string expected = bytes_of(dir + "/data.tarnel");
  ASSERT_FALSE(expected.empty());
  for (const size_t workers : {1, 3, 16}) {
    for (const size_t unit : {1, 3, 8, 16}) {
      SCOPED_TRACE(::testing::Message() << workers << " workers, units of " << unit << " chunks");
      EXPECT_TRUE(converted(parquet, workers, unit) == expected);
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing

// Timestamps at the ends of what the timestamp type holds: values up to each
// end convert and read back as DuckDB reads the Parquet file (nanoseconds on
// the first day an i64 reaches, in several row groups); one past an end makes
// `tn convert` and a COPY to a Tarnel file fail naming the column.
#include <gtest/gtest.h>

#include <filesystem>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Alternate rows hold the first and the last instant of each unit. The
// nanoseconds start 808 ns after i64's least count (1677-09-21 00:12:43),
// on which DuckDB cannot format the statistics of the Parquet file.
constexpr const char* kEnds = R"(
SELECT
  i,
  make_timestamp(CASE WHEN i % 2 = 0 THEN 253402207200999999 ELSE -377705023201000000 END) AS us,
  epoch_ms(CASE WHEN i % 2 = 0 THEN 253402207200999 ELSE -377705023201000 END)::TIMESTAMP_MS AS ms,
  make_timestamp(CASE WHEN i % 2 = 0 THEN 253402207200000000 ELSE -377705023201000000 END)::TIMESTAMP_S AS s,
  make_timestamp_ns(-9223372036854775000 + i * 1000000000) AS ns
FROM range(25000) t(i)
)";

class TimestampDomain : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fs::canonical(make_scratch_dir("timestamp-domain")).string(); }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(TimestampDomain, ValuesUpToEachEndConvertAndReadBack) {
  write_parquet(dir_ + "/source.parquet", kEnds, "ROW_GROUP_SIZE 10240");
  const ParquetParity parity(dir_ + "/source.parquet");
  ASSERT_TRUE(parity.convert_into(dir_ + "/out", "btrblocks"));
  const std::string sql =
      "SELECT count(*) || '/' || sum(hash(i, epoch_us(us), epoch_ms(ms), epoch_ms(s), epoch_ns(ns))) || '/' || "
      "epoch_ns(min(ns)) || '/' || epoch_ns(max(ns)) || '/' || epoch_us(max(us)) || '/' || epoch_us(min(us)) "
      "AS answer FROM data";
  EXPECT_EQ(ParquetParity::tn_answer(dir_ + "/out", "data.tarnel", sql), parity.duckdb_answer(sql));
}

struct PastAnEnd {
  const char* name;
  std::string select;
  std::string column;  // as the error names it
};

void PrintTo(const PastAnEnd& c, std::ostream* os) { *os << c.name; }

const PastAnEnd kPastAnEnd[] = {
    {"NoEndValue", "SELECT i, TIMESTAMP '9999-12-31 23:59:59' AS end_at FROM range(3) t(i)", "end_at"},
    {"BeforeTheFirstSecond", "SELECT i, make_timestamp(-377705023201000001) AS since FROM range(3) t(i)", "since"},
    {"Milliseconds", "SELECT i, epoch_ms(253402207201000)::TIMESTAMP_MS AS end_ms FROM range(3) t(i)", "end_ms"},
    {"Infinity", "SELECT i, 'infinity'::TIMESTAMP AS open_end FROM range(3) t(i)", "open_end"},
    {"LeastNanoseconds", "SELECT i, make_timestamp_ns(-9223372036854775808) AS since_ns FROM range(3) t(i)",
     "since_ns"},
    {"InAStruct", "SELECT i, {'n': i, 'end_at': TIMESTAMP '9999-12-31 23:59:59'} AS term FROM range(3) t(i)",
     "term.end_at"},
    {"InAList", "SELECT i, [TIMESTAMP '9999-12-31 23:59:59'] AS ends FROM range(3) t(i)", "ends"},
    {"NameWithQuotes", "SELECT i, TIMESTAMP '9999-12-31 23:59:59' AS \"end \"\"at\"\"\" FROM range(3) t(i)",
     "end \\\"at\\\""},
};

class TimestampPastAnEnd : public TimestampDomain, public ::testing::WithParamInterface<PastAnEnd> {
 protected:
  std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }
};

TEST_P(TimestampPastAnEnd, ConvertFailsNamingTheColumn) {
  const PastAnEnd& c = GetParam();
  write_parquet(dir_ + "/data.parquet", c.select);
  TnRun run = run_tn({"convert", "-q", "data.parquet"}, dir_);
  EXPECT_EQ(run.status, 1);
  const std::string prefix = "Error: While writing column \"" + c.column + "\": ";
  EXPECT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
  EXPECT_NE(run.err.find("Invalid timestamp scalar: ", prefix.size()), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;  // one line
  EXPECT_FALSE(fs::exists(dir_ + "/data.tarnel"));
}

TEST_P(TimestampPastAnEnd, CopyFailsNamingTheColumn) {
  const PastAnEnd& c = GetParam();
  convert_in(dir_, "any", "SELECT 1 AS one");
  const std::string sql = "COPY (" + c.select + ") TO '" + dir_ + "/copy.tarnel' (FORMAT tarnel)";
  TnRun run = run_tn({"query", "any.tarnel", "--sql", sql}, dir_);
  EXPECT_EQ(run.status, 1);
  const std::string cause = "Failed to write Tarnel file: While writing column \"" + c.column + "\": ";
  const size_t at = run.err.find(cause);
  EXPECT_NE(at, std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Invalid timestamp scalar: ", at), std::string::npos) << run.err;
  EXPECT_FALSE(fs::exists(dir_ + "/copy.tarnel"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimestampPastAnEnd, ::testing::ValuesIn(kPastAnEnd),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel::tui::testing

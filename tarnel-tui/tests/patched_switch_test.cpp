// The experimental patched array end to end: with the switch on, `tn convert`
// stores the exceptions of bit-packed integers and ALP floats (nullable, with
// nulls) as patched arrays, about as small as without it, and `tn query`
// reads them back as DuckDB reads the Parquet source.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSwitch = "TARNEL_EXPERIMENTAL_PATCHED_ARRAY";

constexpr const char* kSelect = R"(
  SELECT CASE WHEN i % 13 = 0 THEN NULL WHEN i % 97 = 0 THEN pi() * i ELSE (i % 1000) * 0.25 END::DOUBLE AS d,
         CASE WHEN i % 17 = 0 THEN NULL WHEN i % 101 = 0 THEN 1000000 + i ELSE i % 16 END::INTEGER AS n
  FROM range(20000) t(i))";

class PatchedSwitch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root_ = fs::canonical(make_scratch_dir("patched_switch")).string();
    write_parquet(root_ + "/data.parquet", kSelect);
    parity_ = std::make_unique<ParquetParity>(root_ + "/data.parquet");
    for (const char* dir : {"/plain", "/patched"}) {
      fs::create_directory(root_ + dir);
      fs::copy_file(root_ + "/data.parquet", root_ + dir + "/data.parquet");
    }
    ASSERT_EQ(unsetenv(kSwitch), 0);
    const TnRun plain = run_tn({"convert", "-q", "data.parquet"}, root_ + "/plain");
    ASSERT_EQ(plain.status, 0) << plain.err;
    // The switch stays on for every later run of the suite: the readers meet
    // the patched arrays only under it.
    ASSERT_EQ(setenv(kSwitch, "1", 1), 0);
    const TnRun patched = run_tn({"convert", "-q", "data.parquet"}, patched_dir());
    ASSERT_EQ(patched.status, 0) << patched.err;
  }
  static void TearDownTestSuite() {
    unsetenv(kSwitch);
    parity_.reset();
    fs::remove_all(root_);
  }

  static std::string patched_dir() { return root_ + "/patched"; }

  static inline std::string root_;
  static inline std::unique_ptr<ParquetParity> parity_;
};

TEST_F(PatchedSwitch, TheWriterStoresPatchedArraysAboutAsSmall) {
  const TnRun tree = run_tn({"tree", "array", "data.tarnel"}, patched_dir());
  ASSERT_EQ(tree.status, 0) << tree.err;
  EXPECT_NE(tree.out.find("tarnel.patched"), std::string::npos) << tree.out;
  // The patched form holds the same exceptions in another layout: a refused
  // patched result would leave the floats uncompressed, several times larger.
  const uintmax_t plain = fs::file_size(root_ + "/plain/data.tarnel");
  const uintmax_t patched = fs::file_size(patched_dir() + "/data.tarnel");
  EXPECT_LT(patched, plain + plain / 4) << patched << " bytes against " << plain;
}

TEST_F(PatchedSwitch, ReadsAnswerAsDuckDbOverTheParquetSource) {
  const std::vector<std::string> conditions = {
      "d IS NULL", "d > 100", "d = 0.25", "d < 3.2", "n IS NULL", "n = 7", "n > 1000000", "n BETWEEN 3 AND 9"};
  const std::string sql = row_sets_sql(conditions, " | ");
  EXPECT_EQ(ParquetParity::tn_answer(patched_dir(), "data.tarnel", sql), parity_->duckdb_answer(sql));
  const std::string totals =
      "SELECT CAST(count(d) AS VARCHAR) || ' ' || CAST(max(d) AS VARCHAR) || ' ' || CAST(max(n) AS VARCHAR) || ' ' || "
      "CAST(sum(n) AS VARCHAR) AS answer FROM data";
  EXPECT_EQ(ParquetParity::tn_answer(patched_dir(), "data.tarnel", totals), parity_->duckdb_answer(totals));
}

}  // namespace
}  // namespace tarnel::tui::testing

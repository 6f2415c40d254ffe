// Statements that scan one glob several times while its files are renamed
// over with versions of the same columns, rows and bounds, under a limit on
// descriptors that closes the files between their opens and their reads:
// each scan reads each file whole in one version, its own, and none fails.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 400;

// Renames one of `versions` over a file of `folder` at random, again and
// again as fast as it can, as a writer puts a new version in place, while
// it lives.
class Renamer {
 public:
  Renamer(std::string folder, std::vector<std::string> versions)
      : thread_([this, folder = std::move(folder), versions = std::move(versions)] {
          std::mt19937 random(7);
          const std::string staged = folder + ".staged";
          while (!done_.load()) {
            fs::remove(staged);
            if (::link(versions[random() % versions.size()].c_str(), staged.c_str()) != 0) continue;
            fs::rename(staged, fmt::format("{}/f{:03}.tarnel", folder, random() % kFiles));
          }
        }) {}
  ~Renamer() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

// Two versions of `rows` rows, `v` from 0 to the same greatest value in
// each: the first two rows alike, the others even in one version and odd in
// the other. A scan's sum of `v % 2` counts the files it read in the odd
// version, in steps of the rows it read past the first two of each file.
std::vector<std::string> versions(const std::string& dir, const std::string& name, int rows, int64_t below) {
  std::vector<std::string> paths;
  for (const int odd : {0, 1}) {
    const std::string path = fmt::format("{}/{}_{}.tarnel", dir, name, odd);
    const TnRun copy = run_tn(
        {"query", "seed.tarnel", "-s",
         fmt::format("COPY (SELECT (CASE WHEN i = 0 THEN 0 WHEN i = 1 THEN {} ELSE 2 * (hash(i) % {}) + {} END)::BIGINT "
                     "AS v FROM range({}) t(i)) TO '{}' (FORMAT tarnel)",
                     2 * below, below, odd, rows, path)},
        dir);
    EXPECT_EQ(copy.status, 0) << copy.err;
    paths.push_back(path);
  }
  return paths;
}

struct Glob {
  const char* name;
  int rows;       // of each file
  int64_t below;  // the values' half range
  const char* rows_read;  // the filter of each scan
  int64_t read;   // rows each scan reads of a file
  int64_t telling;  // of those, the rows that tell the versions apart
};

// Files longer than the open's first read, their rows read through the
// descriptor; and files that read whole with their footers, a few rows
// of each fetched by byte ranges of its segment.
constexpr Glob kGlobs[] = {
    {"long", 12000, int64_t{1} << 50, "", 12000, 11998},
    {"short", 12000, int64_t{1} << 14, " WHERE file_row_number IN (5, 3000, 9000)", 3, 3},
};

struct Statement {
  const char* name;
  // Of the glob's scan `{0}` and its filter `{1}`: gives `m`, the sum of
  // `v % 2` over its scans, and `n`, its rows, when counted.
  const char* sql;
  int scans;
  std::optional<int> rows;  // `n`, in rows of one scan
  bool long_files_only = false;
};

constexpr Statement kStatements[] = {
    {"one scan", "SELECT count(*) AS n, sum(v % 2)::BIGINT AS m FROM {0}{1}", 1, 1},
    // The rows one scan read in a version the other did not.
    {"except all", "SELECT count(*) AS m FROM (SELECT v FROM {0}{1} EXCEPT ALL SELECT v FROM {0}{1})", 1,
     std::nullopt},
    {"three scans",
     "SELECT count(*) AS n, sum(v % 2)::BIGINT AS m FROM (SELECT v FROM {0}{1} UNION ALL SELECT v FROM {0}{1} "
     "UNION ALL SELECT v FROM {0}{1})",
     3, 3},
    {"self-join",
     "SELECT count(*) AS n, sum(a.v % 2 + b.v % 2)::BIGINT AS m FROM {0} a JOIN {0} b USING (file_index, "
     "file_row_number)",
     2, 1, true},
};

struct Scans {
  const Glob* glob;
  const Statement* statement;
};

// GoogleTest shows the scans by the glob's and the statement's names.
void PrintTo(const Scans& scans, std::ostream* out) { *out << scans.glob->name << ", " << scans.statement->name; }

std::vector<Scans> every_scans() {
  std::vector<Scans> out;
  for (const Glob& glob : kGlobs) {
    for (const Statement& statement : kStatements) {
      if (!statement.long_files_only || *glob.rows_read == '\0') out.push_back({&glob, &statement});
    }
  }
  return out;
}

class ChangingGlobScans : public ::testing::TestWithParam<Scans> {};

// Each statement over each glob is a test of its own: the runs of one take
// a small share of the time a test may take under the sanitizers.
TEST_P(ChangingGlobScans, EachScanReadsEachFileWholeInAVersionOfItsOwn) {
  const Glob& glob = *GetParam().glob;
  const Statement& statement = *GetParam().statement;
  const std::string dir = converted_scratch_dir("changing_glob", "seed", "SELECT 1 AS x");
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  const std::vector<std::string> both = versions(dir, glob.name, glob.rows, glob.below);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const bool long_files = *glob.rows_read == '\0';
  EXPECT_EQ(fs::file_size(both[0]) > 65535, long_files) << glob.name;
  const std::string folder = dir + "/" + glob.name;
  fs::create_directory(folder);
  for (int file = 0; file < kFiles; ++file) fs::copy_file(both[0], fmt::format("{}/f{:03}.tarnel", folder, file));
  const std::string scan = fmt::format("read_tarnel('{}/*.tarnel')", folder);
  const std::string sql = fmt::format(fmt::runtime(statement.sql), scan, glob.rows_read);
  {
    const Renamer renamer(folder, both);
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE(fmt::format("run {}", run));
      // A pool of 128 descriptors: a scan holds at most 64 at once.
      const TnRun query = run_tn_limited("-n 512", {"query", "seed.tarnel", "-s", sql}, dir);
      ASSERT_EQ(query.status, 0) << query.err;
      const nlohmann::json row = nlohmann::json::parse(query.out)["rows"][0];
      if (statement.rows) {
        EXPECT_EQ(row["n"].get<int64_t>(), *statement.rows * kFiles * glob.read);
      }
      const auto m = row["m"].get<int64_t>();
      EXPECT_TRUE(m % glob.telling == 0 && m >= 0 && m <= statement.scans * kFiles * glob.telling) << m;
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Globs, ChangingGlobScans, ::testing::ValuesIn(every_scans()),
                         [](const ::testing::TestParamInfo<Scans>& info) {
                           return test::test_name_of(std::string(info.param.glob->name) + " " +
                                                     info.param.statement->name);
                         });

}  // namespace
}  // namespace tarnel::tui::testing

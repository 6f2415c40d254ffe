// A COPY killed by SIGKILL cleans up nothing: it leaves DuckDB's
// `tmp_<name>` beside a file it was to replace and the hidden temporaries it
// was writing. A folder beside such a COPY, and after it was killed, reads
// as its files; the next COPY onto the name, or into the folder, removes
// what the killed one left, and never what a live one holds.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/testing/case_names.hpp"
#include "tarnel/testing/leases.hpp"

#include "duckdb_fixture.hpp"
#include "held_copy.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// A COPY of the fed rows to `target` with `options`.
std::vector<std::string> held_copy(const std::string& target, const std::string& options = "") {
  return {"query", "small.tarnel", "-s",
          std::string("COPY (") + kFedRows + ") TO '" + target + "' (FORMAT tarnel" + options + ")"};
}

// A partitioned COPY into `t` that fills DuckDB's buffers first, so that it
// opens the partitions' files, and then takes the fed rows.
std::vector<std::string> held_partitioned_copy() {
  return {"query", "small.tarnel", "-s",
          std::string("COPY (SELECT i % 4 AS p, i::VARCHAR AS s FROM range(4000000) t(i) UNION ALL "
                      "SELECT 0, s FROM (") +
              kFedRows + ")) TO 't' (FORMAT tarnel, PARTITION_BY (p))"};
}

// Whether a hidden temporary below `dir` holds bytes (or, when `any`, is there).
bool temporary_written(const std::string& dir, bool any = false) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::error_code gone;
    if (entry.path().filename().string().find(".tmp-") != std::string::npos &&
        (any || fs::file_size(entry.path(), gone) > 0)) {
      return true;
    }
  }
  return false;
}

class KilledCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = converted_scratch_dir("killed-copy", "small", "SELECT 1 AS one");
    ASSERT_EQ(::mkfifo((dir_ + "/rows.csv").c_str(), 0600), 0);
    ignored_ = ::signal(SIGPIPE, SIG_IGN);  // a killed reader of the FIFO
  }
  void TearDown() override {
    ::signal(SIGPIPE, ignored_);
    fs::remove_all(dir_);
  }

  TnRun query(const std::string& sql) { return run_tn({"query", "small.tarnel", "-s", sql}, dir_); }
  // The one value the query answers, as JSON text.
  std::string value_of(const std::string& sql) {
    const TnRun run = query(sql);
    EXPECT_EQ(run.status, 0) << run.err;
    if (run.status != 0) return run.err;
    return nlohmann::json::parse(run.out)["rows"][0].begin()->dump();
  }

  // Runs `held`, feeds it rows until `ready` holds, then kills it; whether
  // it was ready.
  bool killed_when(const std::vector<std::string>& held, const std::function<bool()>& ready) {
    bool was_ready = false;
    const TnRun killed = run_tn_beside(held, dir_, [&](pid_t pid) {
      const int fd = opened_for_writing(dir_ + "/rows.csv");
      uint64_t row = 0;
      bool reader_gone = false;
      was_ready = fd >= 0 && waited_for([&] {
        if (ready()) return true;
        const std::string rows = rows_that_compress_little(row, 10000);
        return reader_gone = ::write(fd, rows.data(), rows.size()) < 0;
      }) && !reader_gone;
      ::kill(pid, SIGKILL);
      ::close(fd);
    });
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    return was_ready;
  }

  std::string dir_;
  sighandler_t ignored_ = SIG_DFL;
};

// A glob or a folder read beside a COPY onto one of its files, and after the
// COPY was killed, answers with the folder's files: the old one, not the
// empty `tmp_<name>` that matches the glob too.
TEST_F(KilledCopy, AFolderReadsAsItsFilesBesideACopyOntoOneAndAfterItWasKilled) {
  fs::create_directory(dir_ + "/d");
  ASSERT_EQ(query("COPY (SELECT range::VARCHAR AS s FROM range(10)) TO 'd/x.tarnel' (FORMAT tarnel)").status, 0);
  ASSERT_EQ(query("COPY (SELECT range::VARCHAR AS s FROM range(5)) TO 'd/y.tarnel' (FORMAT tarnel)").status, 0);
  const std::vector<std::string> reads = {"SELECT count(*) AS n FROM 'd/*.tarnel'",
                                          "SELECT count(*) AS n FROM read_tarnel('d')",
                                          "SELECT count(*) AS n FROM read_tarnel(['d/*.tarnel', 'd/y.tarnel'])"};
  const std::vector<std::string> answers = {"15", "15", "20"};
  std::vector<std::string> beside, after;
  ASSERT_TRUE(killed_when(held_copy("d/x.tarnel"), [&] {
    if (!fs::exists(dir_ + "/d/tmp_x.tarnel")) return false;
    for (const std::string& read : reads) beside.push_back(value_of(read));
    return true;
  }));
  ASSERT_TRUE(fs::exists(dir_ + "/d/tmp_x.tarnel"));
  for (const std::string& read : reads) after.push_back(value_of(read));
  EXPECT_EQ(beside, answers);
  EXPECT_EQ(after, answers);
}

struct OntoTheName {
  const char* name;
  bool file_there;         // before the killed COPY
  const char* options;     // of the killed COPY
  bool remove_file_after;  // before the next COPY: it writes to a new name
  const char* target = "x.tarnel";  // of both writers
  const char* next_options = "";
  bool converted = false;  // the next writer converts the target's Parquet file instead
};

constexpr OntoTheName kOntoTheName[] = {
    {"a file replaced", true, "", false},
    {"a new name", false, "", false},
    {"a file replaced without DuckDB's temporary", true, ", USE_TMP_FILE false", false},
    {"a file replaced, removed before the next COPY", true, "", true},
    {"a file replaced, then replaced without DuckDB's temporary", true, "", false, "x.tarnel", ", USE_TMP_FILE false"},
    {"a file replaced through a link", true, "", false, "link.tarnel"},
    {"a file replaced through a link, then replaced without DuckDB's temporary", true, "", false, "link.tarnel",
     ", USE_TMP_FILE false"},
    {"a file replaced through a link, removed before the next COPY", true, "", true, "link.tarnel"},
    {"a file replaced, then converted onto", true, "", false, "x.tarnel", "", true},
    {"a file replaced through a link, then converted onto", true, "", false, "link.tarnel", "", true},
};

// GoogleTest shows a case by its name.
void PrintTo(const OntoTheName& c, std::ostream* out) { *out << c.name; }

// Each case a test of its own, as each runs `tn` five times or more.
class KilledCopyOntoTheName : public KilledCopy, public ::testing::WithParamInterface<OntoTheName> {};

// The next COPY onto the name, or a conversion onto it, removes what one
// killed in the middle of writing it left: `tmp_<name>` and the hidden file
// it wrote beside (on the road of a file replaced), or the hidden temporary
// beside the name (on the roads of a new name and of USE_TMP_FILE false),
// whatever road the next one takes. Onto a link, both write beside the file
// that the link names.
TEST_P(KilledCopyOntoTheName, TheNextCopyOntoTheNameRemovesWhatAKilledOneLeft) {
  if (!test::leases_granted_in(dir_)) GTEST_SKIP() << "no write lease is granted here: every leftover stays";
  const OntoTheName& c = GetParam();
  fs::create_symlink("x.tarnel", dir_ + "/link.tarnel");
  if (c.file_there) {
    ASSERT_EQ(query("COPY (SELECT 'old' AS s) TO 'x.tarnel' (FORMAT tarnel)").status, 0);
  }
  ASSERT_TRUE(killed_when(held_copy(c.target, c.options), [&] { return temporary_written(dir_); }));
  EXPECT_NE(leftovers_below(dir_), std::vector<std::string>{});
  if (c.remove_file_after) fs::remove(dir_ + "/x.tarnel");
  const std::string parquet = fs::path(c.target).replace_extension("parquet").string();
  if (c.converted) {
    ASSERT_EQ(query("COPY (SELECT 'new' AS s) TO '" + parquet + "' (FORMAT parquet)").status, 0);
  }
  const TnRun next =
      c.converted ? run_tn({"convert", "-q", parquet}, dir_)
                  : query(std::string("COPY (SELECT 'new' AS s) TO '") + c.target + "' (FORMAT tarnel" +
                          c.next_options + ")");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(value_of("SELECT string_agg(s) FROM 'x.tarnel'"), "\"new\"");
  EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_symlink(dir_ + "/link.tarnel"));
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledCopyOntoTheName, ::testing::ValuesIn(kOntoTheName),
                         [](const ::testing::TestParamInfo<OntoTheName>& info) {
                           return test::test_name_of(info.param.name);
                         });

// A conversion onto the name of a live COPY's file leaves what that COPY
// holds, which puts its own file in place once fed its last rows.
TEST_F(KilledCopy, AConversionOntoTheNameKeepsWhatALiveCopyHolds) {
  ASSERT_EQ(query("COPY (SELECT 'old' AS s) TO 'x.tarnel' (FORMAT tarnel)").status, 0);
  ASSERT_EQ(query("COPY (SELECT 'converted' AS s) TO 'x.parquet' (FORMAT parquet)").status, 0);
  uint64_t row = 0;
  TnRun converted;
  std::vector<std::string> held, kept;
  const TnRun live = run_tn_beside(held_copy("x.tarnel"), dir_, [&](pid_t) {
    const int fd = opened_for_writing(dir_ + "/rows.csv");
    EXPECT_TRUE(waited_for([&] {
      if (temporary_written(dir_)) return true;
      const std::string rows = rows_that_compress_little(row, 10000);
      return ::write(fd, rows.data(), rows.size()) < 0;
    }));
    held = leftovers_below(dir_);
    converted = run_tn({"convert", "-q", "x.parquet"}, dir_);
    kept = leftovers_below(dir_);
    ::close(fd);
  });
  EXPECT_EQ(converted.status, 0) << converted.err;
  EXPECT_NE(held, std::vector<std::string>{});
  EXPECT_EQ(kept, held);
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(value_of("SELECT count(*) FROM 'x.tarnel'"), std::to_string(row));
  EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
}

// A partitioned COPY killed before it finished a file leaves its hidden
// temporaries in the partitions' folders: the next COPY into the folder,
// with or without an overwrite option, removes them, and one without finds
// the folder empty. A live COPY's temporaries stay, and count.
TEST_F(KilledCopy, TheNextCopyIntoTheFolderRemovesAKilledOnesTemporaries) {
  if (!test::leases_granted_in(dir_)) GTEST_SKIP() << "no write lease is granted here: every leftover stays";
  struct Case {
    const char* name;
    const char* options;  // of the next COPY
  };
  const Case cases[] = {
      {"without an overwrite option", ""},
      {"with OVERWRITE", ", OVERWRITE"},
      {"with OVERWRITE_OR_IGNORE", ", OVERWRITE_OR_IGNORE"},
      {"with APPEND", ", APPEND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ + "/t");
    ASSERT_TRUE(killed_when(held_partitioned_copy(),
                            [&] { return fs::exists(dir_ + "/t") && temporary_written(dir_ + "/t", true); }));
    EXPECT_NE(leftovers_below(dir_ + "/t"), std::vector<std::string>{});
    const TnRun next =
        query(std::string("COPY (SELECT i % 4 AS p, i::VARCHAR AS s FROM range(8) t(i)) TO 't' (FORMAT tarnel, "
                          "PARTITION_BY (p)") +
              c.options + ")");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(value_of("SELECT count(*) FROM read_tarnel('t/*/*.tarnel')"), "8");
    EXPECT_EQ(leftovers_below(dir_ + "/t"), std::vector<std::string>{});
  }
  // Beside a live COPY, whose temporaries are its own.
  fs::remove_all(dir_ + "/t");
  TnRun beside;
  const TnRun live = run_tn_beside(held_partitioned_copy(), dir_, [&](pid_t) {
    const int fd = opened_for_writing(dir_ + "/rows.csv");
    EXPECT_TRUE(waited_for([&] { return fs::exists(dir_ + "/t") && temporary_written(dir_ + "/t", true); }));
    beside = query("COPY (SELECT 1 AS p, 'b' AS s) TO 't' (FORMAT tarnel, PARTITION_BY (p))");
    EXPECT_TRUE(temporary_written(dir_ + "/t", true));
    const std::string rows = "last\n";
    EXPECT_EQ(::write(fd, rows.data(), rows.size()), static_cast<ssize_t>(rows.size()));
    ::close(fd);
  });
  EXPECT_EQ(beside.status, 1);
  EXPECT_NE(beside.err.find("is not empty"), std::string::npos) << beside.err;
  EXPECT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(value_of("SELECT count(*) FROM read_tarnel('t/*/*.tarnel')"), "4000001");
  EXPECT_EQ(leftovers_below(dir_ + "/t"), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarnel::tui::testing

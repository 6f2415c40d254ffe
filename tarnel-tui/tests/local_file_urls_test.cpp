// A local file URL, `file:///abs/x` or `file://localhost/abs/x`, is read and
// written as the path it names, as DuckDB's own readers and writers take
// it, and so is a path from the home folder, `~/x`: each read and each kind
// of COPY spelled so answers, fails and leaves behind what it does spelled
// with the path. A URL of another host is refused with one line naming it,
// and nothing is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "folder_tree.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"
#include "tarnel/testing/case_names.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class LocalFileUrls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("local-file-urls", "small", "SELECT 1 AS one");
    fs::create_directory(dir_ + "/base");
    for (const char* made :
         {"COPY (SELECT i AS id, i % 3 AS k FROM range(20000) t(i)) TO 'base/a.tarnel' (FORMAT tarnel)",
          "COPY (SELECT i AS id, i % 3 AS k FROM range(5) t(i)) TO 'base/b.tarnel' (FORMAT tarnel)",
          "COPY (SELECT i AS id, i % 3 AS k FROM range(30) t(i)) TO 'base/h' (FORMAT tarnel, PARTITION_BY (k))"}) {
      const TnRun run = run_tn({"query", "small.tarnel", "-s", made}, dir_);
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // How a statement ended, with what is in the folder it ran on afterwards.
  struct Outcome {
    TnRun run;
    std::vector<std::string> tree;
  };

  // `statement`, its `DIR/` spelled `folder` and its `WORK/` the path of
  // `work`, run on a fresh copy of `base` there (by a shell that first runs
  // `setup`, when given).
  static Outcome ran(const std::string& statement, const std::string& folder, const std::string& setup = "") {
    fs::remove_all(work());
    fs::copy(dir_ + "/base", work(), fs::copy_options::recursive);
    std::string spelled = statement;
    replace_all(spelled, "DIR/", folder);
    replace_all(spelled, "WORK/", work() + "/");
    const std::vector<std::string> args = {"query", "small.tarnel", "-s", spelled};
    return Outcome{setup.empty() ? run_tn(args, dir_) : run_tn_in_shell(setup, args, dir_), tree_of(work())};
  }

  // The statement spelled with each URL ends as spelled with the path; what
  // DuckDB says of the folder names it as spelled.
  static void as_with_the_path(const std::string& statement) {
    as_spelled_with_the_path(statement, {"file://" + work() + "/", "file://localhost" + work() + "/"});
  }

  // The same of the folder spelled from the home folder.
  static void as_from_home_with_the_path(const std::string& statement) {
    as_spelled_with_the_path(statement, {"~/work/"}, "export HOME='" + dir_ + "'");
  }

  // The statement spelled with each of `spellings` (after `setup`) ends as
  // spelled with the path.
  static void as_spelled_with_the_path(const std::string& statement, const std::vector<std::string>& spellings,
                                       const std::string& setup = "") {
    const Outcome plain = ran(statement, work() + "/");
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling + " in " + statement);
      Outcome spelled = ran(statement, spelling, setup);
      replace_all(spelled.run.err, spelling, work() + "/");
      EXPECT_EQ(spelled.run.status, plain.run.status) << spelled.run.err;
      EXPECT_EQ(spelled.run.out, plain.run.out);
      EXPECT_EQ(unquoted(spelled.run.err), unquoted(plain.run.err));
      EXPECT_EQ(spelled.tree, plain.tree);
    }
  }

  // An error line without the statement that DuckDB quotes, cut short.
  static std::string unquoted(std::string err) { return err.substr(0, err.find(": LINE 1: ")); }

  static std::string work() { return dir_ + "/work"; }

  static inline std::string dir_;
};

// A statement of each table, by a name of its own: each is a test.
struct Named {
  const char* name;
  const char* statement;
};

void PrintTo(const Named& named, std::ostream* out) { *out << named.name; }

std::string name_of(const ::testing::TestParamInfo<Named>& info) { return tarnel::test::test_name_of(info.param.name); }

const Named kReads[] = {
    {"one file", "SELECT count(*) AS n, sum(id) AS ids FROM read_tarnel('DIR/a.tarnel')"},
    {"a table of the name", "SELECT count(*) AS n FROM 'DIR/b.tarnel'"},
    {"a glob", "SELECT filename, count(*) AS n FROM read_tarnel('DIR/h/*/*.tarnel') GROUP BY ALL ORDER BY ALL"},
    {"a list", "SELECT count(*) AS n FROM read_tarnel(['DIR/a.tarnel', 'DIR/h/k=1/data_0.tarnel', 'DIR/b.tarnel'])"},
    {"a hive folder",
     "SELECT k, count(*) AS n FROM read_tarnel('DIR/h', hive_partitioning = true) GROUP BY k ORDER BY k"},
    {"every level", "SELECT count(*) AS n FROM read_tarnel('DIR/h/**/*.tarnel')"},
    {"a missing file", "SELECT count(*) AS n FROM read_tarnel('DIR/missing.tarnel')"},
};

const Named kCopies[] = {
    // Of one file: onto a new name, onto a file, onto the file it reads.
    {"onto a new name", "COPY (SELECT * FROM read_tarnel('DIR/b.tarnel')) TO 'DIR/n.tarnel' (FORMAT tarnel)"},
    {"onto a file", "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/b.tarnel' (FORMAT tarnel)"},
    {"onto a file without DuckDB's temporary",
     "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/b.tarnel' (FORMAT tarnel, USE_TMP_FILE false)"},
    {"onto the file it reads", "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/a.tarnel' (FORMAT tarnel)"},
    // Failing on its last row, once its file is being written.
    {"onto a file, failing on its last row",
     "COPY (SELECT *, CASE WHEN id = 19999 THEN error('late') END AS e FROM read_tarnel('DIR/a.tarnel')) "
     "TO 'DIR/b.tarnel' (FORMAT tarnel)"},
    // Into a folder, under each mode.
    {"into a new folder",
     "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/p' (FORMAT tarnel, PARTITION_BY (k))"},
    {"into a folder of files",
     "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/h' (FORMAT tarnel, PARTITION_BY (k))"},
    {"into a folder with OVERWRITE",
     "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/h' (FORMAT tarnel, PARTITION_BY (k), OVERWRITE)"},
    {"into a folder with APPEND",
     "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/h' (FORMAT tarnel, PARTITION_BY (k), APPEND, "
     "FILENAME_PATTERN 'more_{i}')"},
    {"into a folder with OVERWRITE_OR_IGNORE",
     "COPY (SELECT * FROM read_tarnel('DIR/a.tarnel')) TO 'DIR/h' (FORMAT tarnel, PARTITION_BY (k), "
     "OVERWRITE_OR_IGNORE)"},
    {"with OVERWRITE into the folder it reads",
     "COPY (SELECT * FROM read_tarnel('DIR/h/**/*.tarnel', hive_partitioning = true)) TO 'DIR/h' "
     "(FORMAT tarnel, PARTITION_BY (k), OVERWRITE)"},
    // Failing on its last row, once its files are being written: DuckDB
    // reads range() on one thread, which opens them at 524,288 rows.
    {"into a new folder, failing on its last row",
     "COPY (SELECT *, NULL AS e FROM read_tarnel('DIR/a.tarnel') UNION ALL SELECT i, i % 3, "
     "CASE WHEN i = 599999 THEN error('late') END FROM range(600000) t(i)) TO 'DIR/p' "
     "(FORMAT tarnel, PARTITION_BY (k))"},
    {"a file of each thread",
     "COPY (SELECT * FROM read_tarnel('DIR/b.tarnel')) TO 'DIR/t' (FORMAT tarnel, PER_THREAD_OUTPUT true)"},
};

class LocalFileUrlReads : public LocalFileUrls, public ::testing::WithParamInterface<Named> {};
class LocalFileUrlCopies : public LocalFileUrls, public ::testing::WithParamInterface<Named> {};

TEST_P(LocalFileUrlReads, AReadAnswersAsTheFilesItNames) { as_with_the_path(GetParam().statement); }
INSTANTIATE_TEST_SUITE_P(Reads, LocalFileUrlReads, ::testing::ValuesIn(kReads), name_of);

TEST_P(LocalFileUrlCopies, ACopyWritesAndFailsAsIntoTheFilesItNames) { as_with_the_path(GetParam().statement); }
INSTANTIATE_TEST_SUITE_P(Copies, LocalFileUrlCopies, ::testing::ValuesIn(kCopies), name_of);

class HomeFolderReads : public LocalFileUrls, public ::testing::WithParamInterface<Named> {};
class HomeFolderCopies : public LocalFileUrls, public ::testing::WithParamInterface<Named> {};

TEST_P(HomeFolderReads, AReadAnswersAsTheFilesItNames) { as_from_home_with_the_path(GetParam().statement); }
INSTANTIATE_TEST_SUITE_P(Reads, HomeFolderReads, ::testing::ValuesIn(kReads), name_of);

TEST_P(HomeFolderCopies, ACopyWritesAndFailsAsIntoTheFilesItNames) {
  as_from_home_with_the_path(GetParam().statement);
}
INSTANTIATE_TEST_SUITE_P(Copies, HomeFolderCopies, ::testing::ValuesIn(kCopies), name_of);

// `~name/` is no home folder to read_tarnel, which reads the relative path
// it is: it read the path of the home folder with the name after it, a
// folder beside the home folder (as DuckDB's own readers still open it, once
// they have found the relative path).
TEST_F(LocalFileUrls, ATildeBeforeANameIsNoHomeFolder) {
  fs::remove_all(work());
  fs::copy(dir_ + "/base", work(), fs::copy_options::recursive);
  // Read so, `~ork/` was the folder `work`.
  const std::string home = "export HOME='" + dir_ + "/w'";
  for (const char* statement : {"SELECT count(*) AS n FROM read_tarnel('~ork/a.tarnel')",
                                "SELECT count(*) AS n FROM read_tarnel(['~ork/a.tarnel'])",
                                "SELECT count(*) AS n FROM read_tarnel('~ork/*.tarnel')",
                                "SELECT count(*) AS n FROM '~ork/a.tarnel'",
                                "SELECT count(*) AS n FROM read_tarnel('~ork/h', hive_partitioning = true)"}) {
    SCOPED_TRACE(statement);
    const TnRun run = run_tn_in_shell(home, {"query", "small.tarnel", "-s", statement}, dir_);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.err.find("~ork/"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(work()), std::string::npos) << run.err;
  }
}

// Neither read nor written: no file system of DuckDB's serves another host.
TEST_F(LocalFileUrls, AnotherHostIsRefusedNamingThePath) {
  const struct {
    const char* statement;  // `DIR/` is the folder spelled as a URL of another host
    const char* refused;
  } cases[] = {
      {"SELECT count(*) FROM read_tarnel('DIR/a.tarnel')", "DIR/a.tarnel"},
      {"SELECT count(*) FROM read_tarnel(['WORK/a.tarnel', 'DIR/b.tarnel'])", "DIR/b.tarnel"},
      {"COPY (SELECT 1 AS x) TO 'DIR/n.tarnel' (FORMAT tarnel)", "DIR/n.tarnel"},
      {"COPY (SELECT 1 AS k, 2 AS x) TO 'DIR/p' (FORMAT tarnel, PARTITION_BY (k))", "DIR/p"},
  };
  for (const std::string host : {"file://elsewhere", "file://localhost:8"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(host + ": " + c.statement);
      const Outcome refused = ran(c.statement, host + work() + "/");
      std::string path = c.refused;
      replace_all(path, "DIR/", host + work() + "/");
      EXPECT_EQ(refused.run.status, 1);
      EXPECT_NE(refused.run.err.find("Cannot open file \"" + path +
                                     "\": the host of a file URL can only be empty or localhost"),
                std::string::npos)
          << refused.run.err;
      EXPECT_EQ(std::count(refused.run.err.begin(), refused.run.err.end(), '\n'), 1) << refused.run.err;
      EXPECT_EQ(refused.tree, tree_of(dir_ + "/base"));
      EXPECT_FALSE(fs::exists(dir_ + "/file:"));
    }
  }
}

}  // namespace
}  // namespace tarnel::tui::testing

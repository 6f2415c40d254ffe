// A COPY whose own query reads files at its target. DuckDB removes an
// OVERWRITE's folder content before the query reads a row, and a read opens
// a file again by its name once more files are open than the process keeps
// (here 300 files, each larger than its footer's first read): such a COPY
// removed every file and then failed reading the first. It fails now before
// it removes anything, naming the target and a file its query reads; so
// does one with OVERWRITE_OR_IGNORE whose partition file would replace one
// the query reads, and a COPY of one file onto a file it reads, put in place
// after the query's last row, keeps every row. The files read are known by their
// names and as files (device and inode): a hard link or a bind mount of the
// target is no way round, and neither is a target that is itself the file
// read, which DuckDB removes to make a folder there.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "folder_tree.hpp"
#include "held_copy.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kPartitions = 300;
constexpr int kRowsEach = 3000;

struct Case {
  const char* name;
  const char* statement;  // run in a fresh copy of `source` at `out`
  const char* error;      // its line after DuckDB's prefixes, or none for a success
  int copies = 1;         // of each row of `source` below `out` afterwards
  const char* error_end = "";  // of the line, after a part that may differ between runs
};

// GoogleTest shows a case by its name.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class CopyReadingItsTarget : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("copy-reading-its-target", "small", "SELECT 1 AS one");
    // Text that compresses little: each file about 100 KB.
    const TnRun made = run_tn({"query", "small.tarnel", "-s",
                               "COPY (SELECT i % " + std::to_string(kPartitions) +
                                   " AS p, i AS id, md5(i::VARCHAR) AS s FROM range(" +
                                   std::to_string(kPartitions * kRowsEach) +
                                   ") t(i)) TO 'source' (FORMAT tarnel, PARTITION_BY (p))"},
                              dir_);
    ASSERT_EQ(made.status, 0) << made.err;
    source_ = rows_below("source");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The rows of the files below `folder`: their count, the sum of their
  // ids and the count of their texts.
  static nlohmann::json rows_below(const std::string& folder) {
    const TnRun read = run_tn({"query", "small.tarnel", "-s",
                               "SELECT count(*) AS n, sum(id)::BIGINT AS ids, count(DISTINCT s) AS texts FROM "
                               "read_tarnel('" + folder + "/**/*.tarnel')"},
                              dir_);
    EXPECT_EQ(read.status, 0) << read.err;
    if (read.status != 0) return nlohmann::json::object();
    return nlohmann::json::parse(read.out)["rows"][0];
  }

  // Runs `c` (started by a shell that first runs `shell_setup`, when given)
  // beside the files it names, and checks what it answers and what is left
  // below `out`; false when the setup ended it with status 77 instead.
  static bool ran_as_expected(const Case& c, const std::string& shell_setup = "") {
    fs::copy(dir_ + "/source", dir_ + "/out", fs::copy_options::recursive);
    fs::create_directory_symlink("out", dir_ + "/link");
    fs::create_directories(dir_ + "/other/p=0");
    fs::copy_file(dir_ + "/source/p=0/data_0.tarnel", dir_ + "/other/p=0/old.tarnel");
    fs::create_hard_link(dir_ + "/out/p=5/data_0.tarnel", dir_ + "/hard.tarnel");
    fs::create_directory(dir_ + "/bm");
    const std::vector<std::string> before = tree_of(dir_ + "/out");
    const std::vector<std::string> args = {"query", "small.tarnel", "-s", c.statement};
    const TnRun copied = shell_setup.empty() ? run_tn(args, dir_) : run_tn_in_shell(shell_setup, args, dir_);
    const bool ran = copied.status != 77;
    if (ran) answered_as_expected(c, copied, before);
    for (const char* made : {"out", "link", "other", "hard.tarnel", "bm"}) fs::remove_all(dir_ + "/" + made);
    return ran;
  }

  static void answered_as_expected(const Case& c, const TnRun& copied, const std::vector<std::string>& before) {
    if (c.error) {
      EXPECT_EQ(copied.status, 1) << copied.err;
      EXPECT_NE(copied.err.find(c.error), std::string::npos) << copied.err;
      EXPECT_TRUE(copied.err.ends_with(c.error_end)) << copied.err;
      EXPECT_EQ(std::count(copied.err.begin(), copied.err.end(), '\n'), 1) << copied.err;
      EXPECT_EQ(tree_of(dir_ + "/out"), before);
    } else {
      EXPECT_EQ(copied.status, 0) << copied.err;
    }
    // Every row it read is there still, beside any it wrote again.
    const nlohmann::json out = rows_below("out");
    EXPECT_EQ(out["n"], source_["n"].get<int64_t>() * c.copies) << out;
    EXPECT_EQ(out["ids"], source_["ids"].get<int64_t>() * c.copies) << out;
    EXPECT_EQ(out["texts"], source_["texts"]) << out;
  }

  static inline std::string dir_;
  static inline nlohmann::json source_;  // the rows below `source`
};

constexpr Case kReadAtTheTarget[] = {
    {"OVERWRITE of the folder it reads",
     "COPY (SELECT * FROM read_tarnel('out/**/*.tarnel', hive_partitioning = true)) TO 'out' "
     "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE)",
     "out: OVERWRITE would remove out/p=0/data_0.tarnel, which the COPY's own query reads"},
    {"OVERWRITE of a folder holding one file it reads",
     "COPY (SELECT *, 0 AS p FROM 'out/p=7/data_0.tarnel') TO 'out' (FORMAT tarnel, PARTITION_BY (p), OVERWRITE)",
     "out: OVERWRITE would remove out/p=7/data_0.tarnel, which the COPY's own query reads"},
    {"OVERWRITE of the folder it reads through a link to it",
     "COPY (SELECT * FROM read_tarnel('link/**/*.tarnel', hive_partitioning = true)) TO 'out' "
     "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE)",
     "out: OVERWRITE would remove link/p=0/data_0.tarnel, which the COPY's own query reads"},
    // The same files under other names, which only their device and inode tell.
    {"OVERWRITE of a folder holding a hard link of a file it reads",
     "COPY (SELECT *, 0 AS p, CASE WHEN id = 899705 THEN error('boom') END AS e FROM 'hard.tarnel') TO 'out' "
     "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE)",
     "out: OVERWRITE would remove hard.tarnel, which the COPY's own query reads"},
    // DuckDB removes the target itself where it is a file and a folder is
    // to be made there; each query fails on its last row.
    {"OVERWRITE with PARTITION_BY onto the file it reads",
     "COPY (SELECT *, 0 AS k, CASE WHEN id = 899707 THEN error('boom') END AS e "
     "FROM read_tarnel('out/p=7/data_0.tarnel')) TO 'out/p=7/data_0.tarnel' (FORMAT tarnel, PARTITION_BY (k), "
     "OVERWRITE)",
     "out/p=7/data_0.tarnel: OVERWRITE would remove out/p=7/data_0.tarnel, which the COPY's own query reads"},
    {"OVERWRITE with PER_THREAD_OUTPUT onto the file it reads",
     "COPY (SELECT *, CASE WHEN id = 899707 THEN error('boom') END AS e FROM read_tarnel('out/p=7/data_0.tarnel')) "
     "TO 'out/p=7/data_0.tarnel' (FORMAT tarnel, PER_THREAD_OUTPUT true, OVERWRITE)",
     "out/p=7/data_0.tarnel: OVERWRITE would remove out/p=7/data_0.tarnel, which the COPY's own query reads"},
    {"OVERWRITE with PARTITION_BY onto the file it reads through a link to its folder",
     "COPY (SELECT *, 0 AS k, CASE WHEN id = 899707 THEN error('boom') END AS e "
     "FROM read_tarnel('link/p=7/data_0.tarnel')) TO 'out/p=7/data_0.tarnel' (FORMAT tarnel, PARTITION_BY (k), "
     "OVERWRITE)",
     "out/p=7/data_0.tarnel: OVERWRITE would remove link/p=7/data_0.tarnel, which the COPY's own query reads"},
    {"OVERWRITE with PARTITION_BY onto a hard link of the file it reads",
     "COPY (SELECT *, 0 AS k, CASE WHEN id = 899705 THEN error('boom') END AS e "
     "FROM read_tarnel('hard.tarnel')) TO 'out/p=5/data_0.tarnel' (FORMAT tarnel, PARTITION_BY (k), OVERWRITE)",
     "out/p=5/data_0.tarnel: OVERWRITE would remove hard.tarnel, which the COPY's own query reads"},
    {"OVERWRITE_OR_IGNORE onto the partition files it reads",
     "COPY (SELECT * FROM read_tarnel('out/**/*.tarnel', hive_partitioning = true)) TO 'out' "
     "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE_OR_IGNORE)",
     "out: OVERWRITE_OR_IGNORE would replace out/p=", 1, "/data_0.tarnel, which the COPY's own query reads\n"},
    // Beside the files it reads, under names of its own: nothing it reads is at stake.
    {"OVERWRITE_OR_IGNORE beside the files it reads",
     "COPY (SELECT * FROM read_tarnel('out/**/*.tarnel', hive_partitioning = true)) TO 'out' "
     "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE_OR_IGNORE, FILENAME_PATTERN 'again_{i}')",
     nullptr, 2},
    {"OVERWRITE of another folder", "COPY (SELECT * FROM read_tarnel('out/**/*.tarnel', hive_partitioning = true)) "
     "TO 'other' (FORMAT tarnel, PARTITION_BY (p), OVERWRITE)", nullptr},
    {"a COPY onto a file it reads",
     "COPY (SELECT * FROM read_tarnel('out/p=3/data_0.tarnel', hive_partitioning = false)) "
     "TO 'out/p=3/data_0.tarnel' (FORMAT tarnel)",
     nullptr},
    {"a COPY onto one of the files of a glob it reads",
     "COPY (SELECT * EXCLUDE (p) FROM read_tarnel('out/**/*.tarnel', hive_partitioning = true) WHERE p = 3) "
     "TO 'out/p=3/data_0.tarnel' (FORMAT tarnel)",
     nullptr},
};

// Each case a test of its own, as each statement reads and writes 300 files.
class CopyReadingItsTargetCase : public CopyReadingItsTarget, public ::testing::WithParamInterface<Case> {};

TEST_P(CopyReadingItsTargetCase, FailsBeforeItRemovesOrReplacesAFileItsQueryReads) { ran_as_expected(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Cases, CopyReadingItsTargetCase, ::testing::ValuesIn(kReadAtTheTarget),
                         [](const ::testing::TestParamInfo<Case>& info) { return test::test_name_of(info.param.name); });

// A target spelled as DuckDB spells a local path: from the home folder,
// whose `~` DuckDB expands in every path it removes, or as a file URL, with
// no host or with localhost. The same target and files as named from the
// folder. Each spelling a test of its own.
enum class Spelling { FromTheHomeFolder, AsAUrl, AsALocalhostUrl };

std::string name_of(Spelling spelling) {
  switch (spelling) {
    case Spelling::FromTheHomeFolder: return "FromTheHomeFolder";
    case Spelling::AsAUrl: return "AsAUrl";
    case Spelling::AsALocalhostUrl: return "AsALocalhostUrl";
  }
  return "";
}

// GoogleTest shows a spelling by its name.
void PrintTo(Spelling spelling, std::ostream* out) { *out << name_of(spelling); }

class CopyReadingItsSpelledTarget : public CopyReadingItsTarget, public ::testing::WithParamInterface<Spelling> {};

TEST_P(CopyReadingItsSpelledTarget, FailsBeforeItRemovesAFileItReadsWhateverSpellingOfALocalPathNamesTheTarget) {
  const Case cases[] = {  // `DIR/` in each statement is the target's spelling of the folder
      {"OVERWRITE of the folder it reads",
       "COPY (SELECT *, CASE WHEN id = 899999 THEN error('boom') END AS e "
       "FROM read_tarnel('out/**/*.tarnel', hive_partitioning = true)) TO 'DIR/out' "
       "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE)",
       "/out: OVERWRITE would remove out/p=0/data_0.tarnel, which the COPY's own query reads"},
      {"OVERWRITE with PARTITION_BY onto the file it reads",
       "COPY (SELECT *, 0 AS k, CASE WHEN id = 899707 THEN error('boom') END AS e "
       "FROM read_tarnel('out/p=7/data_0.tarnel')) TO 'DIR/out/p=7/data_0.tarnel' (FORMAT tarnel, PARTITION_BY (k), "
       "OVERWRITE)",
       "/out/p=7/data_0.tarnel: OVERWRITE would remove out/p=7/data_0.tarnel, which the COPY's own query reads"},
      {"OVERWRITE with PER_THREAD_OUTPUT onto the file it reads",
       "COPY (SELECT *, CASE WHEN id = 899707 THEN error('boom') END AS e FROM read_tarnel('out/p=7/data_0.tarnel')) "
       "TO 'DIR/out/p=7/data_0.tarnel' (FORMAT tarnel, PER_THREAD_OUTPUT true, OVERWRITE)",
       "/out/p=7/data_0.tarnel: OVERWRITE would remove out/p=7/data_0.tarnel, which the COPY's own query reads"},
      {"a COPY onto a file it reads",
       "COPY (SELECT * FROM read_tarnel('out/p=3/data_0.tarnel', hive_partitioning = false)) "
       "TO 'DIR/out/p=3/data_0.tarnel' (FORMAT tarnel)",
       nullptr},
  };
  const Spelling spelling = GetParam();
  const std::string folder = spelling == Spelling::FromTheHomeFolder ? "~/"
                             : spelling == Spelling::AsAUrl          ? "file://" + dir_ + "/"
                                                                     : "file://localhost" + dir_ + "/";
  const std::string shell_setup = spelling == Spelling::FromTheHomeFolder ? R"sh(export HOME="$(pwd)")sh" : "";
  for (const Case& spelled : cases) {
    SCOPED_TRACE(folder + ": " + spelled.name);
    std::string statement = spelled.statement;
    statement.replace(statement.find("DIR/"), 4, folder);
    Case c = spelled;
    c.statement = statement.c_str();
    ran_as_expected(c, shell_setup);
  }
}

INSTANTIATE_TEST_SUITE_P(Spellings, CopyReadingItsSpelledTarget,
                         ::testing::Values(Spelling::FromTheHomeFolder, Spelling::AsAUrl, Spelling::AsALocalhostUrl),
                         [](const ::testing::TestParamInfo<Spelling>& info) { return name_of(info.param); });

// A file named as a killed writer's temporary, which a COPY killed late
// leaves whole, read to save its rows: the clean-up of what killed writers
// left beside the target of a COPY of one file, or in the folder of a
// partitioned one, keeps it, under every mode, whatever name the query
// reads it by: a symbolic link outside the target (known as the same file;
// removing the temporary would leave the link naming nothing) or a file URL.
// Each query runs twice, once failing on its last row. A partitioned COPY
// opens its files once a thread holds 524,288 rows: DuckDB reads range() on
// one thread, whose last row fails after the clean-up of the folders it
// wrote into.
enum class ReadBy { Name, Link, Url };

struct Kept {
  const char* name;
  std::string read;          // the file read, a copy of `kept.tarnel`, named as a gone writer's temporary
  std::string target;        // the COPY's, with its options
  const char* error;         // its line after DuckDB's prefixes, whether it fails late or not; or none
  bool file_there = false;   // at the target, before
  ReadBy by = ReadBy::Name;  // the name the query reads it by
};

void PrintTo(const Kept& c, std::ostream* out) { *out << c.name; }

std::vector<Kept> kept_cases() {
  // No process has an id above 4,194,304, the most Linux gives.
  const std::string gone = ".tmp-9999999-0-deadbeef";
  return {
      {"a COPY of one file onto a new name", "kept/.g.tarnel" + gone, "'kept/g.tarnel' (FORMAT tarnel)", nullptr},
      {"a COPY of one file onto a file", "kept/.g.tarnel" + gone, "'kept/g.tarnel' (FORMAT tarnel)", nullptr, true},
      {"a COPY of one file onto a file without DuckDB's temporary", "kept/.g.tarnel" + gone,
       "'kept/g.tarnel' (FORMAT tarnel, USE_TMP_FILE false)", nullptr, true},
      {"a COPY of one file, beside its tmp_<name>", "kept/.tmp_g.tarnel" + gone, "'kept/g.tarnel' (FORMAT tarnel)",
       nullptr},
      {"a COPY into a folder", "kept/g/.data_0.tarnel" + gone, "'kept/g' (FORMAT tarnel, PARTITION_BY (k))",
       "Directory \"kept/g\" is not empty!"},
      {"a COPY into a folder with OVERWRITE", "kept/g/k=0/.data_0.tarnel" + gone,
       "'kept/g' (FORMAT tarnel, PARTITION_BY (k), OVERWRITE)",
       "kept/g: OVERWRITE would remove kept/g/k=0/.data_0.tarnel.tmp-9999999-0-deadbeef, which the COPY's own "
       "query reads"},
      {"a COPY into a folder with APPEND", "kept/g/k=0/.data_0.tarnel" + gone,
       "'kept/g' (FORMAT tarnel, PARTITION_BY (k), APPEND)", nullptr},
      {"a COPY into a folder with OVERWRITE_OR_IGNORE", "kept/g/k=0/.data_0.tarnel" + gone,
       "'kept/g' (FORMAT tarnel, PARTITION_BY (k), OVERWRITE_OR_IGNORE)", nullptr},
      {"a COPY of one file, read through a link", "kept/.g.tarnel" + gone, "'kept/g.tarnel' (FORMAT tarnel)",
       nullptr, false, ReadBy::Link},
      {"a COPY into a folder with APPEND, read through a link", "kept/g/k=0/.data_0.tarnel" + gone,
       "'kept/g' (FORMAT tarnel, PARTITION_BY (k), APPEND)", nullptr, false, ReadBy::Link},
      {"a COPY of one file onto a file, read as a file URL", "kept/.g.tarnel" + gone,
       "'kept/g.tarnel' (FORMAT tarnel)", nullptr, true, ReadBy::Url},
      {"a COPY into a folder with OVERWRITE_OR_IGNORE, read as a file URL", "kept/g/k=0/.data_0.tarnel" + gone,
       "'kept/g' (FORMAT tarnel, PARTITION_BY (k), OVERWRITE_OR_IGNORE)", nullptr, false, ReadBy::Url},
  };
}

class CopyReadingAGoneWritersTemporary : public ::testing::TestWithParam<Kept> {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("copy-reading-a-gone-writers-temporary", "small", "SELECT 1 AS one");
    const TnRun made =
        run_tn({"query", "small.tarnel", "-s",
                "COPY (SELECT i AS id FROM range(40000) t(i)) TO 'kept.tarnel' (FORMAT tarnel)"},
               dir_);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_P(CopyReadingAGoneWritersTemporary, KeepsAFileItReadsNamedAsAKilledWritersTemporary) {
  const std::string copy_rows = "SELECT id % 2 AS k, id, CASE WHEN LATE AND id = 39999 THEN error('late') END AS e "
                                "FROM read_tarnel('READ')";
  const std::string folder_rows = "SELECT id % 2 AS k, id, NULL AS e FROM read_tarnel('READ') UNION ALL SELECT i % 2, "
                                  "i, CASE WHEN LATE AND i = 599999 THEN error('late') END FROM range(600000) t(i)";
  const Kept& c = GetParam();
  for (const bool late : {false, true}) {
    SCOPED_TRACE(late ? "failing on its last row" : "ending well");
    fs::create_directory(dir_ + "/kept");
    fs::create_directories(fs::path(dir_) / fs::path(c.read).parent_path());
    fs::copy_file(dir_ + "/kept.tarnel", dir_ + "/" + c.read);
    if (c.file_there) fs::copy_file(dir_ + "/small.tarnel", dir_ + "/kept/g.tarnel");
    const bool in_folder = c.target.find("PARTITION_BY") != std::string::npos;
    std::string statement = "COPY (" + (in_folder ? folder_rows : copy_rows) + ") TO " + c.target;
    replace_all(statement, "LATE", late ? "true" : "false");
    const std::string link = dir_ + "/link.tarnel";
    if (c.by == ReadBy::Link) fs::create_symlink(dir_ + "/" + c.read, link);
    replace_all(statement, "READ",
                c.by == ReadBy::Link ? link : c.by == ReadBy::Url ? "file://" + dir_ + "/" + c.read : c.read);
    const TnRun copied = run_tn({"query", "small.tarnel", "-s", statement}, dir_);
    const char* error = c.error ? c.error : late ? "late" : nullptr;
    if (error) {
      EXPECT_EQ(copied.status, 1) << copied.err;
      EXPECT_NE(copied.err.find(error), std::string::npos) << copied.err;
      EXPECT_EQ(std::count(copied.err.begin(), copied.err.end(), '\n'), 1) << copied.err;
    } else {
      EXPECT_EQ(copied.status, 0) << copied.err;
      const std::string written = in_folder ? "kept/g/**/*.tarnel" : "kept/g.tarnel";
      const TnRun counted = run_tn(
          {"query", "small.tarnel", "-s", "SELECT count(*) AS n FROM read_tarnel('" + written + "')"}, dir_);
      EXPECT_EQ(counted.status, 0) << counted.err;
      if (counted.status == 0) {
        EXPECT_EQ(nlohmann::json::parse(counted.out)["rows"][0]["n"], in_folder ? 640000 : 40000);
      }
    }
    // Whole, as it was.
    std::error_code gone;
    EXPECT_EQ(fs::file_size(dir_ + "/" + c.read, gone), fs::file_size(dir_ + "/kept.tarnel")) << gone.message();
    fs::remove(link);
    fs::remove_all(dir_ + "/kept");
  }
}

INSTANTIATE_TEST_SUITE_P(Roads, CopyReadingAGoneWritersTemporary, ::testing::ValuesIn(kept_cases()),
                         [](const ::testing::TestParamInfo<Kept>& info) {
                           return test::test_name_of(info.param.name);
                         });

// The same file read by the other roads a clean-up of the COPY's target
// met it on: a reader of DuckDB's own in the COPY's query (the files it was
// bound to), the file `tn query` was given (by its name or through a link;
// the statement reads it or not), and another process that holds it open
// while it reads (its rows held back by a FIFO): each stays whole, and the
// reading process answers with all of its rows.
enum class Reader { ItsOwnQuery, TheQueriedFile, TheQueriedLink, AnotherProcess };

struct Read {
  const char* name;
  const char* source;  // copied to a gone writer's temporary's name beside `kept/g.tarnel`
  Reader reader;
  // `READ` is the temporary's path. The COPY onto `kept/g.tarnel`, or, for
  // another process, what that process runs while the COPY cleans up.
  const char* statement;
  int64_t rows;  // of `counted` afterwards; or, where there is none, the other process's answer
  const char* counted = "kept/g.tarnel";
};

void PrintTo(const Read& c, std::ostream* out) { *out << c.name; }

constexpr const char* kCopyOfOneRow = "COPY (SELECT 1 AS x) TO 'kept/g.tarnel' (FORMAT tarnel)";
constexpr int kFedLines = 3;

const Read kReads[] = {
    {"read_parquet in the COPY's query", "kept.parquet", Reader::ItsOwnQuery,
     "COPY (SELECT * FROM read_parquet('READ')) TO 'kept/g.tarnel' (FORMAT tarnel)", 40000},
    {"read_csv in the COPY's query", "kept.csv", Reader::ItsOwnQuery,
     "COPY (SELECT * FROM read_csv('READ')) TO 'kept/g.tarnel' (FORMAT tarnel)", 40000},
    {"read_blob in the COPY's query", "kept.csv", Reader::ItsOwnQuery,
     "COPY (SELECT size FROM read_blob('READ')) TO 'kept/g.tarnel' (FORMAT tarnel)", 1},
    // Readers whose bound files are their own: the file their argument names.
    {"parquet_metadata in the COPY's query", "kept.parquet", Reader::ItsOwnQuery,
     "COPY (SELECT row_group_id FROM parquet_metadata('READ')) TO 'kept/g.tarnel' (FORMAT tarnel)", 1},
    {"parquet_schema of a glob in the COPY's query", "kept.parquet", Reader::ItsOwnQuery,
     "COPY (SELECT name FROM parquet_schema('kept/.g.tarnel.tmp-*')) TO 'kept/g.tarnel' (FORMAT tarnel)", 2},
    {"sniff_csv in the COPY's query", "kept.csv", Reader::ItsOwnQuery,
     "COPY (SELECT Delimiter FROM sniff_csv('READ')) TO 'kept/g.tarnel' (FORMAT tarnel)", 1},
    // A subquery of each row: DuckDB plans it as a join whose scan of the
    // file sits inside the join.
    {"read_parquet in a subquery of each row", "kept.parquet", Reader::ItsOwnQuery,
     "COPY (SELECT (SELECT count(*) FROM read_parquet('READ') p WHERE p.id < t.i) AS c FROM range(3) t(i)) "
     "TO 'kept/g.tarnel' (FORMAT tarnel)",
     3},
    {"the file queried", "kept.tarnel", Reader::TheQueriedFile, kCopyOfOneRow, 1},
    {"the file queried, through a link", "kept.tarnel", Reader::TheQueriedLink, kCopyOfOneRow, 1},
    {"a SELECT of another process", "kept.tarnel", Reader::AnotherProcess,
     "SELECT count(*) AS n FROM (SELECT id::VARCHAR AS s FROM read_tarnel('READ') UNION ALL FED)", 40000 + kFedLines,
     nullptr},
    {"a COPY of another process", "kept.tarnel", Reader::AnotherProcess,
     "COPY (SELECT id::VARCHAR AS s FROM read_tarnel('READ') UNION ALL FED) TO 'kept/saved.tarnel' (FORMAT tarnel)",
     40000 + kFedLines, "kept/saved.tarnel"},
};

class ReadingAGoneWritersTemporary : public ::testing::TestWithParam<Read> {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("reading-a-gone-writers-temporary", "small", "SELECT 1 AS one");
    for (const char* made : {"kept.tarnel' (FORMAT tarnel)", "kept.parquet'", "kept.csv'"}) {
      const TnRun run = run_tn(
          {"query", "small.tarnel", "-s", std::string("COPY (SELECT i AS id FROM range(40000) t(i)) TO '") + made},
          dir_);
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The rows of `file` below the folder.
  static int64_t rows_of(const std::string& file) {
    const TnRun counted =
        run_tn({"query", "small.tarnel", "-s", "SELECT count(*) AS n FROM read_tarnel('" + file + "')"}, dir_);
    EXPECT_EQ(counted.status, 0) << counted.err;
    return counted.status == 0 ? nlohmann::json::parse(counted.out)["rows"][0]["n"].get<int64_t>() : -1;
  }

  static inline std::string dir_;
};

TEST_P(ReadingAGoneWritersTemporary, KeepsTheFileWhicheverReaderReadsIt) {
  const Read& c = GetParam();
  const std::string read = "kept/.g.tarnel.tmp-9999999-0-deadbeef";
  fs::create_directory(dir_ + "/kept");
  fs::copy_file(dir_ + "/" + c.source, dir_ + "/" + read);
  std::string statement = c.statement;
  replace_all(statement, "READ", read);
  if (c.reader == Reader::AnotherProcess) {
    const std::string fifo = dir_ + "/rows.csv";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    replace_all(statement, "FED", kFedRows);
    // Its file open, it waits for the rows of the FIFO while the COPY runs.
    const TnRun reading = run_tn_beside({"query", "small.tarnel", "-s", statement}, dir_, [&](pid_t reader) {
      const int rows = opened_for_writing(fifo);
      if (rows < 0) {
        ADD_FAILURE() << "the reader never opened its FIFO";
        ::kill(reader, SIGKILL);
        return;
      }
      const TnRun copied = run_tn({"query", "small.tarnel", "-s", kCopyOfOneRow}, dir_);
      EXPECT_EQ(copied.status, 0) << copied.err;
      uint64_t next = 0;
      const std::string lines = rows_that_compress_little(next, kFedLines);
      EXPECT_EQ(::write(rows, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
      ::close(rows);
    });
    EXPECT_EQ(reading.status, 0) << reading.err;
    if (c.counted == nullptr && reading.status == 0) {
      EXPECT_EQ(nlohmann::json::parse(reading.out)["rows"][0]["n"].get<int64_t>(), c.rows);
    }
    fs::remove(fifo);
  } else {
    const std::string link = dir_ + "/link.tarnel";
    if (c.reader == Reader::TheQueriedLink) fs::create_symlink(dir_ + "/" + read, link);
    const std::string queried = c.reader == Reader::TheQueriedFile   ? read
                                : c.reader == Reader::TheQueriedLink ? link
                                                                     : "small.tarnel";
    const TnRun copied = run_tn({"query", queried, "-s", statement}, dir_);
    EXPECT_EQ(copied.status, 0) << copied.err;
    fs::remove(link);
  }
  if (c.counted != nullptr) {
    EXPECT_EQ(rows_of(c.counted), c.rows);
  }
  // Whole, as it was.
  std::error_code gone;
  EXPECT_EQ(fs::file_size(dir_ + "/" + read, gone), fs::file_size(dir_ + "/" + c.source)) << gone.message();
  fs::remove_all(dir_ + "/kept");
}

INSTANTIATE_TEST_SUITE_P(Readers, ReadingAGoneWritersTemporary, ::testing::ValuesIn(kReads),
                         [](const ::testing::TestParamInfo<Read>& info) {
                           return test::test_name_of(info.param.name);
                         });

// The clean-up holds a lease a moment on each file it removes, and the
// kernel tells a lease's holder by a signal that another opens the file (a
// reader, or another process's clean-up of the folder): SIGIO, unless set,
// which ended the COPY. Each leftover here is opened and closed again and
// again while the COPY cleans up (in a few rounds: one open in the moment
// of a lease is what it takes).
TEST_F(CopyReadingItsTarget, AnOpenOfALeftoverAsItIsRemovedLeavesTheCopyRunning) {
  const std::string folder = dir_ + "/opened";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::create_directory(folder);
    std::vector<std::string> leftovers;
    for (int n = 0; n < 8; ++n) {
      leftovers.push_back(folder + "/.g.tarnel.tmp-9999999-" + std::to_string(n) + "-deadbeef");
      std::ofstream(leftovers.back()) << "left";
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> openers;
    for (const std::string& leftover : leftovers) {
      openers.emplace_back([&done, leftover] {
        while (!done.load()) {
          const int fd = ::open(leftover.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }
      });
    }
    const TnRun copied =
        run_tn({"query", "small.tarnel", "-s", "COPY (SELECT 1 AS x) TO 'opened/g.tarnel' (FORMAT tarnel)"}, dir_);
    done = true;
    for (std::thread& opener : openers) opener.join();
    EXPECT_EQ(copied.status, 0) << copied.err;
    fs::remove_all(folder);
  }
}

// The target's folder read through a bind mount of it, made in a private
// mount namespace of the COPY's own: its files under another path.
TEST_F(CopyReadingItsTarget, FailsBeforeItRemovesOrReplacesAFileItReadsThroughABindMount) {
  const std::string in_namespace =
      R"(unshare -m --propagation private true 2>/dev/null || exit 77; )"
      R"(exec unshare -m --propagation private sh -c 'mount --bind out bm 2>/dev/null || exit 77; )"
      R"(exec "$0" "$@"' "$0" "$@")";
  const Case cases[] = {
      {"OVERWRITE",
       "COPY (SELECT *, CASE WHEN id = 899999 THEN error('boom') END AS e "
       "FROM read_tarnel('bm/*/*.tarnel', hive_partitioning = true)) TO 'out' (FORMAT tarnel, PARTITION_BY (p), "
       "OVERWRITE)",
       "out: OVERWRITE would remove bm/p=", 1, "/data_0.tarnel, which the COPY's own query reads\n"},
      // Refused as its first partition file opens, once every row is read.
      {"OVERWRITE_OR_IGNORE",
       "COPY (SELECT * FROM read_tarnel('bm/*/*.tarnel', hive_partitioning = true)) TO 'out' "
       "(FORMAT tarnel, PARTITION_BY (p), OVERWRITE_OR_IGNORE)",
       "out: OVERWRITE_OR_IGNORE would replace bm/p=", 1, "/data_0.tarnel, which the COPY's own query reads\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!ran_as_expected(c, in_namespace)) GTEST_SKIP() << "no bind mount in a private mount namespace here";
  }
}

}  // namespace
}  // namespace tarnel::tui::testing

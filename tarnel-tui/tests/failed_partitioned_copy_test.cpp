// A partitioned COPY that fails removes, of the folders, only those its own
// mkdir made, and never enters a symbolic link to remove one; and it never
// makes another COPY into the same folder fail: that one makes again a
// folder removed under it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "folder_tree.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

class FailedPartitionedCopy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = converted_scratch_dir("failed-copy", "small", "SELECT 1 AS one"); }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // A fresh folder of the suite's for one case.
  static std::string case_dir(const std::string& name) {
    const std::string dir = dir_ + "/" + name;
    fs::create_directories(dir);
    return dir;
  }

  static std::string dir_;
};

std::string FailedPartitionedCopy::dir_;

TEST_F(FailedPartitionedCopy, RemovesOnlyFoldersItMadeAndNeverThroughALink) {
  struct Case {
    const char* name;
    std::vector<std::string> folders;                          // planted
    std::vector<std::pair<std::string, std::string>> links;  // planted: the link, what it points to
    std::vector<std::string> left;
    std::string target = "t";
  };
  const Case cases[] = {
      // DuckDB makes the folder as named, "t/", its partitions' below "t".
      {"the target named with a slash after it, made by the COPY", {}, {}, {}, "t/"},
      // The folder under the link was there: it stays, with the one made in it through the link.
      {"a partition folder that is a link",
       {"t", "outside/d/q=1"},
       {{"t/p=1", "../outside/d"}},
       {"outside", "outside/d", "outside/d/q=1", "outside/d/q=1/z=NULL", "t", "t/p=1 -> ../outside/d"}},
      {"a folder deeper down that is a link",
       {"t/p=1", "outside/d"},
       {{"t/p=1/q=1", "../../outside/d"}},
       {"outside", "outside/d", "outside/d/z=NULL", "t", "t/p=1", "t/p=1/q=1 -> ../../outside/d"}},
      // The folder the user named is entered, as the COPY wrote through it.
      {"the target a link to a folder", {"real"}, {{"t", "real"}}, {"real", "t -> real"}},
  };
  // NULL and 'NULL' are one folder: the COPY fails once it has made the
  // folders of both partitions p=1 and p=2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy =
        "COPY (SELECT * FROM (VALUES (2, 1, 'a', 0), (1, 1, NULL, 1), (1, 1, 'NULL', 2)) v(p, q, z, x)) TO '" +
        c.target + "' (FORMAT tarnel, PARTITION_BY (p, q, z), OVERWRITE_OR_IGNORE)";
    const std::string dir = case_dir(c.name);
    for (const std::string& folder : c.folders) fs::create_directories(dir + "/" + folder);
    for (const auto& [link, to] : c.links) fs::create_directory_symlink(to, dir + "/" + link);
    fs::copy_file(dir_ + "/small.tarnel", dir + "/small.tarnel");
    const TnRun failed = run_tn({"query", "small.tarnel", "-s", copy}, dir);
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("two partitions of the COPY map to one path, t/p=1/q=1/z=NULL/data_0.tarnel"),
              std::string::npos)
        << failed.err;
    fs::remove(dir + "/small.tarnel");
    EXPECT_EQ(tree_of(dir), c.left);
  }
}

// The write end of `fifo`, once a reader has opened it; -1 when `ended`
// comes first.
int open_once_read(const std::string& fifo, const std::atomic<bool>& ended) {
  for (;;) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || ended) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// A run of `tn` (`run_tn` and its kin) on a thread of its own.
class Running {
 public:
  explicit Running(std::function<TnRun()> run)
      : thread_([this, run = std::move(run)] {
          run_ = run();
          ended_ = true;
        }) {}
  ~Running() {
    if (thread_.joinable()) thread_.join();
  }
  const std::atomic<bool>& ended() const { return ended_; }
  const TnRun& wait() {
    if (thread_.joinable()) thread_.join();
    return run_;
  }

 private:
  TnRun run_;
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// Two COPYs into one folder, each held by a FIFO that the test writes (so
// the steps come in one order every time): the first, under a file-size
// limit, fails once the second has found the partitions' folders, and
// before the second makes any file there. The second succeeds: the first
// removes only the folders its own mkdir made, and the second makes again
// those it found that the first removed.
TEST_F(FailedPartitionedCopy, AFailingCopyDoesNotFailAnotherIntoTheSameFolder) {
  struct Case {
    const char* name;
    std::string partition_by;
    std::string options;
    bool failing_one_makes_the_folders;
    std::string late_rows;  // the second COPY's rows after its folders were found (p, q, v, s)
  };
  const Case cases[] = {
      {"the failing COPY made the folders", "p", "APPEND", true, "5,7,1,x\n"},
      {"the other COPY made the folders", "p", "OVERWRITE_OR_IGNORE", false, ""},
      {"a folder made below one removed", "p, q", "OVERWRITE_OR_IGNORE", true, "5,7,1,x\n"},
  };
  // 300 partitions of 300 rows: fewer than a batch each, so that the second
  // COPY makes its files only at its end, and each file of the first (12 KB)
  // past the file-size limit (8 KiB).
  const int64_t rows = 90000;
  const std::string in_partitions = "SELECT range % 300 AS p, range % 2 AS q, range AS v, md5(range::VARCHAR) AS s "
                                    "FROM range(" + std::to_string(rows) + ")";
  const auto from_fifo = [](const std::string& fifo) {
    return "SELECT * FROM read_csv('" + fifo + "', columns = {'p': 'BIGINT', 'q': 'BIGINT', 'v': 'BIGINT', "
           "'s': 'VARCHAR'}, auto_detect = false, header = false)";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dir = case_dir(c.name);
    fs::copy_file(dir_ + "/small.tarnel", dir + "/small.tarnel");
    for (const char* fifo : {"/failing.fifo", "/other.fifo"}) ASSERT_EQ(::mkfifo((dir + fifo).c_str(), 0600), 0);
    const std::string into = " TO 't' (FORMAT tarnel, PARTITION_BY (" + c.partition_by + "), " + c.options + ")";
    // DuckDB runs the parts of a UNION ALL into a COPY one after the other:
    // a COPY reading its FIFO has flushed, and made or found the folders of,
    // the rows before, and not those after.
    const std::string failing_rows = c.failing_one_makes_the_folders
                                         ? in_partitions + " UNION ALL " + from_fifo("failing.fifo")
                                         : from_fifo("failing.fifo") + " UNION ALL " + in_partitions;
    const std::string other_rows = in_partitions + " UNION ALL " + from_fifo("other.fifo");

    Running failing([&] {
      return run_tn_limited("-f 16", {"query", "small.tarnel", "-s", "COPY (" + failing_rows + ")" + into}, dir);
    });
    const int failing_fifo = open_once_read(dir + "/failing.fifo", failing.ended());
    ASSERT_GE(failing_fifo, 0) << failing.wait().err;
    Running other([&] { return run_tn({"query", "small.tarnel", "-s", "COPY (" + other_rows + ")" + into}, dir); });
    const int other_fifo = open_once_read(dir + "/other.fifo", other.ended());
    if (other_fifo < 0) ::close(failing_fifo);
    ASSERT_GE(other_fifo, 0) << other.wait().err;

    ::close(failing_fifo);
    const TnRun& failed = failing.wait();
    EXPECT_EQ(failed.status, 1) << failed.err;
    EXPECT_NE(failed.err.find("File too large"), std::string::npos) << failed.err;
    // What the first made it removed, but what the second made stays.
    EXPECT_EQ(fs::exists(dir + "/t/p=299"), !c.failing_one_makes_the_folders);
    EXPECT_EQ(::write(other_fifo, c.late_rows.data(), c.late_rows.size()), static_cast<ssize_t>(c.late_rows.size()));
    ::close(other_fifo);
    const TnRun& written = other.wait();
    EXPECT_EQ(written.status, 0) << written.err;
    if (written.status != 0) continue;

    const TnRun read = run_tn({"query", "small.tarnel", "-s",
                               "SELECT count(*) AS n, sum(v)::BIGINT AS total FROM read_tarnel('t/**/*.tarnel')"},
                              dir);
    ASSERT_EQ(read.status, 0) << read.err;
    const nlohmann::json counted = nlohmann::json::parse(read.out)["rows"][0];
    const int64_t late = c.late_rows.empty() ? 0 : 1;
    EXPECT_EQ(counted["n"].get<int64_t>(), rows + late);
    EXPECT_EQ(counted["total"].get<int64_t>(), rows * (rows - 1) / 2 + late);
  }
}

// Two COPYs into one new folder, put in order by a FIFO: the late one has
// found the folder empty as it began, and waits for its rows while the other
// writes every partition; then it comes to one of the same paths. Without an
// overwrite option it fails with one line naming that file and removes what
// it wrote, its own partition too: every row of the COPY that succeeded is
// there. APPEND takes another name, and OVERWRITE and OVERWRITE_OR_IGNORE
// replace the file, as they always did. Where the file system has no rename that refuses
// to replace (strace makes it fail as such a file system does), a hard link
// does it; without hard links too, a look before the rename.
TEST_F(FailedPartitionedCopy, ACopyNeverReplacesAFileAnotherCopyPutAtItsPath) {
  struct Case {
    const char* name;
    std::string option;
    std::string injected;  // strace's failures of system calls, in both COPYs
    bool late_one_fails;
    int64_t rows;
    int64_t total;
  };
  // The early COPY's rows: 30,000 in partitions p0, p1, p2; the late one's:
  // one more in p0 and one in p9.
  const int64_t rows = 30000;
  const int64_t total = rows * (rows - 1) / 2;
  const int64_t p0_total = 3 * (rows / 3) * (rows / 3 - 1) / 2;
  const std::string late_rows = "30000,p0\n30001,p9\n";
  const Case cases[] = {
      {"no option", "", "", true, rows, total},
      {"APPEND", ", APPEND", "", false, rows + 2, total + 60001},
      {"OVERWRITE_OR_IGNORE", ", OVERWRITE_OR_IGNORE", "", false, rows - rows / 3 + 2, total - p0_total + 60001},
      {"OVERWRITE", ", OVERWRITE", "", false, rows - rows / 3 + 2, total - p0_total + 60001},
      {"no rename that refuses to replace", "", "-e inject=renameat2:error=EINVAL", true, rows, total},
      {"nor hard links", "", "-e inject=renameat2:error=EINVAL -e inject=link,linkat:error=EPERM", true, rows, total},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases under strace come last.
    if (!c.injected.empty() && !strace_installed()) {
      GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
    }
    const std::string dir = case_dir(std::string("beside ") + c.name);
    fs::copy_file(dir_ + "/small.tarnel", dir + "/small.tarnel");
    ASSERT_EQ(::mkfifo((dir + "/late.fifo").c_str(), 0600), 0);
    const auto copy = [&](const std::string& rows_sql) {
      const std::vector<std::string> args = {"query", "small.tarnel", "-s",
                                             "COPY (" + rows_sql + ") TO 't' (FORMAT tarnel, PARTITION_BY (s)" +
                                                 c.option + ")"};
      if (c.injected.empty()) return run_tn(args, dir);
      return run_tn_in_shell(under_strace("-o /dev/null -e trace=renameat2,link,linkat " + c.injected), args, dir);
    };
    Running late([&] {
      return copy("SELECT * FROM read_csv('late.fifo', columns = {'v': 'BIGINT', 's': 'VARCHAR'}, "
                  "auto_detect = false, header = false)");
    });
    const int late_fifo = open_once_read(dir + "/late.fifo", late.ended());
    if (late_fifo < 0 && late.wait().err.starts_with("strace: ")) {
      GTEST_SKIP() << "strace cannot trace here: " << late.wait().err;
    }
    ASSERT_GE(late_fifo, 0) << late.wait().err;
    const TnRun early = copy("SELECT range AS v, 'p' || range % 3 AS s FROM range(" + std::to_string(rows) + ")");
    EXPECT_EQ(early.status, 0) << early.err;
    EXPECT_EQ(::write(late_fifo, late_rows.data(), late_rows.size()), static_cast<ssize_t>(late_rows.size()));
    ::close(late_fifo);
    const TnRun& ended = late.wait();
    if (c.late_one_fails) {
      EXPECT_EQ(ended.status, 1) << ended.err;
      EXPECT_EQ(std::count(ended.err.begin(), ended.err.end(), '\n'), 1) << ended.err;
      EXPECT_NE(ended.err.find("t/s=p0/data_0.tarnel: File exists"), std::string::npos) << ended.err;
      EXPECT_EQ(tree_of(dir + "/t"), (std::vector<std::string>{"s=p0", "s=p0/data_0.tarnel", "s=p1",
                                                                 "s=p1/data_0.tarnel", "s=p2", "s=p2/data_0.tarnel"}));
    } else {
      EXPECT_EQ(ended.status, 0) << ended.err;
    }

    const TnRun read = run_tn({"query", "small.tarnel", "-s",
                               "SELECT count(*) AS n, sum(v)::BIGINT AS total FROM read_tarnel('t/**/*.tarnel')"},
                              dir);
    ASSERT_EQ(read.status, 0) << read.err;
    const nlohmann::json counted = nlohmann::json::parse(read.out)["rows"][0];
    EXPECT_EQ(counted["n"].get<int64_t>(), c.rows);
    EXPECT_EQ(counted["total"].get<int64_t>(), c.total);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing

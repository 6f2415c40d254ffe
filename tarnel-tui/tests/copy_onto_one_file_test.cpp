// Two COPYs onto one existing file, each in a `tn` process of its own: the
// first holds DuckDB's `tmp_<name>` from its start to the move onto the file,
// and a second that needs that name fails at once, naming it, without
// touching the first one's file. The first is held in the middle of its COPY
// by its rows, which it reads from a FIFO that the test feeds only once the
// second has ended. Whatever they do, the file is there afterwards, holding
// what a COPY that succeeded wrote, or its old rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tarnel/testing/leases.hpp"

#include "duckdb_fixture.hpp"
#include "held_copy.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

class CopyOntoOneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = converted_scratch_dir("copy-onto-one-file", "small", "SELECT 1 AS one");
    ASSERT_EQ(::mkfifo((dir_ + "/rows.csv").c_str(), 0600), 0);
    ASSERT_EQ(copy("SELECT range AS i FROM range(10)", "f.tarnel").status, 0);  // the old file: 45
    fs::create_symlink("f.tarnel", dir_ + "/link.tarnel");
  }
  void TearDown() override { fs::remove_all(dir_); }

  TnRun copy(const std::string& select, const std::string& target, const std::string& options = "") {
    return run_tn({"query", "small.tarnel", "-s",
                   "COPY (" + select + ") TO '" + target + "' (FORMAT tarnel" + options + ")"},
                  dir_);
  }
  // A COPY onto the file of what the test feeds the FIFO, held until then.
  std::vector<std::string> held_copy() const {
    return {"query", "small.tarnel", "-s",
            "COPY (SELECT * FROM read_csv('rows.csv', columns = {'i': 'BIGINT'}, header = false, "
            "auto_detect = false)) TO 'f.tarnel' (FORMAT tarnel)"};
  }

  std::string sum_of_file() { return value_of_file("sum(i)"); }
  std::string value_of_file(const std::string& value) {
    const TnRun summed = run_tn({"query", "f.tarnel", "-s", "SELECT (" + value + ")::BIGINT AS s FROM data"}, dir_);
    EXPECT_EQ(summed.status, 0) << summed.err;
    const size_t at = summed.out.find("\"s\": ");
    if (at == std::string::npos) return summed.out;
    return summed.out.substr(at + 5, summed.out.find_first_of("\n}", at) - at - 5);
  }

  // Whether a file the writer of `tmp_f.tarnel` writes, under that name or
  // beside it, holds bytes.
  bool written_beside_the_name() const {
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::error_code gone;
      if (entry.path().filename().string().find("tmp_f.tarnel") != std::string::npos && fs::file_size(entry, gone) > 0)
        return true;
    }
    return false;
  }

  std::vector<std::string> leftovers() const { return leftovers_below(dir_); }

  std::string dir_;
};

TEST_F(CopyOntoOneFile, ASecondCopyThatNeedsTheNameFailsAndTheFileIsNeverLost) {
  struct Case {
    const char* name;
    const char* second;          // its target
    const char* second_options;
    int second_status;
    const char* rows;  // of the first, which fails on a row that is no number
    int first_status;
    const char* sum;   // of the file once both have ended
  };
  const Case cases[] = {
      {"a second COPY onto the file", "f.tarnel", "", 1, "7\n8\n", 0, "15"},
      {"a second COPY through a link to it", "link.tarnel", "", 1, "7\n8\n", 0, "15"},
      {"both fail: the old file stays", "f.tarnel", "", 1, "7\nx\n", 1, "45"},
      // It renames its own temporary onto the file: both succeed, and the
      // first, which moves last, has the file.
      {"a second COPY without DuckDB's temporary", "f.tarnel", ", USE_TMP_FILE false", 0, "7\n8\n", 0, "15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(copy("SELECT range AS i FROM range(10)", "f.tarnel").status, 0);
    TnRun second;
    bool held = false;
    const TnRun first = run_tn_beside(held_copy(), dir_, [&](pid_t) {
      // The first holds the name once it is there.
      held = waited_for([&] { return fs::exists(dir_ + "/tmp_f.tarnel"); });
      second = copy("SELECT 42::BIGINT AS i", c.second, c.second_options);
      EXPECT_TRUE(fed(dir_ + "/rows.csv", c.rows));
    });
    ASSERT_TRUE(held) << first.err;
    EXPECT_EQ(second.status, c.second_status) << second.err;
    if (c.second_status != 0) {
      EXPECT_NE(second.err.find("Could not set lock on file \"tmp_f.tarnel\": another writer holds it"),
                std::string::npos)
          << second.err;
      EXPECT_EQ(lines_in(second.err), 1u) << second.err;
    }
    EXPECT_EQ(first.status, c.first_status) << first.err;
    EXPECT_EQ(sum_of_file(), c.sum);
    EXPECT_TRUE(fs::is_symlink(dir_ + "/link.tarnel"));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// DuckDB's own writers cut the file at `tmp_<name>` to nothing before they
// ask for its lock: a Parquet COPY onto the file fails, and what the first
// COPY had written by then is not lost from the file it puts in place.
TEST_F(CopyOntoOneFile, AWriterThatOpensTheNameBeforeItsLockTakesNothingFromTheFirst) {
  const std::vector<std::string> held = {"query", "small.tarnel", "-s",
                                         std::string("COPY (") + kFedRows + ") TO 'f.tarnel' (FORMAT tarnel)"};
  uint64_t rows = 0;
  const auto more_rows = [&](int fd, uint64_t count) {
    const std::string text = rows_that_compress_little(rows, count);
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  TnRun second;
  const auto ignored = ::signal(SIGPIPE, SIG_IGN);  // the first may end early
  const TnRun first = run_tn_beside(held, dir_, [&](pid_t) {
    const std::string fifo = dir_ + "/rows.csv";
    const int fd = opened_for_writing(fifo);  // blocking: the first reads as it goes
    ASSERT_GE(fd, 0);
    while (!written_beside_the_name() && rows < 50'000'000 && more_rows(fd, 100'000)) {
    }
    EXPECT_TRUE(written_beside_the_name());
    second = run_tn({"query", "small.tarnel", "-s", "COPY (SELECT 'x' AS s) TO 'f.tarnel' (FORMAT parquet)"}, dir_);
    EXPECT_TRUE(more_rows(fd, 10));
    ::close(fd);
  });
  ::signal(SIGPIPE, ignored);
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("Could not set lock on file \"tmp_f.tarnel\""), std::string::npos) << second.err;
  EXPECT_EQ(first.status, 0) << first.err;
  // Every row read back, not only the count the footer holds.
  EXPECT_EQ(value_of_file("count(DISTINCT s)"), std::to_string(rows));
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A `tmp_<name>` that a killed COPY left holds no claim: the next COPY
// replaces it, and removes the hidden file the killed one wrote beside it.
TEST_F(CopyOntoOneFile, WhatAKilledCopyLeftAtTheNameIsReplacedAndRemoved) {
  if (!test::leases_granted_in(dir_)) GTEST_SKIP() << "no write lease is granted here: every leftover stays";
  pid_t killed_pid = 0;
  const TnRun killed = run_tn_beside(held_copy(), dir_, [&](pid_t pid) {
    // `tmp_<name>` is made first, the hidden file beside it a moment later.
    EXPECT_TRUE(waited_for([&] { return leftovers().size() == 2; }));
    ::kill(killed_pid = pid, SIGKILL);
  });
  EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
  const std::vector<std::string> left = leftovers();
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[0].starts_with(".tmp_f.tarnel.tmp-" + std::to_string(killed_pid) + "-")) << left[0];
  EXPECT_EQ(left[1], "tmp_f.tarnel");
  const TnRun next = copy("SELECT 5::BIGINT AS i", "f.tarnel");
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(sum_of_file(), "5");
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The claim puts its empty file at `tmp_<name>` as a hard link to the file
// it holds open; where the file system has none (nor a rename that refuses
// to replace: strace makes them fail as such a file system does), it is
// renamed there by its own name. Either way the COPY holds the name, with
// an empty leftover of a killed COPY there or not, and leaves nothing.
TEST_F(CopyOntoOneFile, WithoutHardLinksTheNameIsHeldAsWell) {
  if (!strace_installed()) GTEST_SKIP() << "strace is not installed (scripts/setup.sh installs it)";
  for (const bool left_over : {false, true}) {
    SCOPED_TRACE(left_over ? "an empty leftover at the name" : "nothing at the name");
    if (left_over) std::ofstream(dir_ + "/tmp_f.tarnel").flush();
    const TnRun run = run_tn_in_shell(
        under_strace("-o /dev/null -e trace=renameat2,link,linkat -e inject=renameat2:error=EINVAL "
                     "-e inject=link,linkat:error=EPERM"),
        {"query", "small.tarnel", "-s", "COPY (SELECT 6::BIGINT AS i) TO 'f.tarnel' (FORMAT tarnel)"}, dir_);
    if (run.err.starts_with("strace: ")) GTEST_SKIP() << "strace cannot trace here: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(sum_of_file(), "6");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// Only an empty file at `tmp_<name>` is a killed COPY's leftover, replaced
// and never written into (another name may be a hard link to it). A file
// with bytes there is another writer's, done with it and about to move it;
// a link planted there names someone else's file; anything else is no
// writer's: each fails the COPY with one line naming it, and stays as it is.
TEST_F(CopyOntoOneFile, AnythingButAnEmptyLeftoverAtTheNameIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;
    const char* error;  // none: replaced
  };
  const std::string kept = dir_ + "/kept.txt";
  const auto linked_to = [&](const std::string& text) {
    return [&kept, text](const std::string& at) {
      std::ofstream(kept) << text;
      ASSERT_EQ(::link(kept.c_str(), at.c_str()), 0);
    };
  };
  const std::vector<Case> cases = {
      {"an empty file another name links to", linked_to(""), nullptr},
      {"a file with bytes", [](const std::string& at) { std::ofstream(at) << "precious"; },
       "tmp_f.tarnel: holds another writer's file, left as it is"},
      {"a file with bytes another name links to", linked_to("kept"),
       "tmp_f.tarnel: holds another writer's file, left as it is"},
      {"a symbolic link",
       [&](const std::string& at) {
         std::ofstream(kept) << "kept";
         fs::create_symlink("kept.txt", at);
       },
       "tmp_f.tarnel: is a symbolic link, not a regular file"},
      {"a socket", make_socket, "tmp_f.tarnel: is a socket, not a regular file"},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       "tmp_f.tarnel: is a FIFO, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(copy("SELECT 6::BIGINT AS i", "f.tarnel").status, 0);
    const std::string at = dir_ + "/tmp_f.tarnel";
    c.plant(at);
    const fs::file_type planted = fs::symlink_status(at).type();
    const std::string bytes = planted == fs::file_type::regular ? bytes_of(at) : "";
    const std::string kept_bytes = fs::exists(kept) ? bytes_of(kept) : "";
    const TnRun run = copy("SELECT 7::BIGINT AS i", "f.tarnel");
    if (c.error) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
      EXPECT_EQ(lines_in(run.err), 1u) << run.err;
      EXPECT_EQ(sum_of_file(), "6");
      EXPECT_EQ(fs::symlink_status(at).type(), planted);
      if (planted == fs::file_type::regular) {
        EXPECT_EQ(bytes_of(at), bytes);
      }
      fs::remove(at);
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(sum_of_file(), "7");
    }
    EXPECT_EQ(bytes_of(kept), kept_bytes);  // what another name gives is never written into
    fs::remove(kept);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

// DuckDB's own writer lets go of its lock on `tmp_<name>` when it closes
// its finished file, and only then removes the target and moves the file
// onto it: a COPY that comes in that moment (held open here by delaying the
// removal) fails at once, and DuckDB's file reaches the target whole.
TEST_F(CopyOntoOneFile, ADuckDBWriterDoneWithTheNameKeepsItsFile) {
  if (!strace_installed()) GTEST_SKIP() << "strace is not installed";
  TnRun duckdb_writer;
  std::thread writer([&] {
    duckdb_writer = run_tn_in_shell(
        under_strace("-o /dev/null -e trace=unlink,unlinkat -e inject=unlink,unlinkat:delay_enter=4000000"),
        {"query", "small.tarnel", "-s",
         "COPY (SELECT range AS i FROM range(100000)) TO 'f.tarnel' (FORMAT parquet)"},
        dir_);
  });
  // Closed: unlocked, and every byte there.
  const std::string at = dir_ + "/tmp_f.tarnel";
  const bool done_with_it = waited_for([&] {
    const int fd = ::open(at.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    struct stat there {};
    const bool free = ::fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type == F_UNLCK && ::fstat(fd, &there) == 0 &&
                      there.st_size > 0;
    ::close(fd);
    return free;
  });
  const TnRun run = done_with_it ? copy("SELECT 8::BIGINT AS i", "f.tarnel") : TnRun{};
  writer.join();
  ASSERT_TRUE(done_with_it) << duckdb_writer.err;
  if (duckdb_writer.err.starts_with("strace: ")) GTEST_SKIP() << duckdb_writer.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("tmp_f.tarnel: holds another writer's file, left as it is"), std::string::npos) << run.err;
  EXPECT_EQ(duckdb_writer.status, 0) << duckdb_writer.err;
  const TnRun read =
      run_tn({"query", "small.tarnel", "-s", "SELECT sum(i)::BIGINT AS s FROM read_parquet('f.tarnel')"}, dir_);
  EXPECT_NE(read.out.find("\"s\": 4999950000"), std::string::npos) << read.out << read.err;
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A folder removed while a COPY onto a file in it runs: the COPY fails
// saying so, as the move finds nothing to move.
TEST_F(CopyOntoOneFile, AFolderRemovedUnderTheCopySaysSo) {
  fs::create_directory(dir_ + "/sub");
  ASSERT_EQ(copy("SELECT 1::BIGINT AS i", "sub/f.tarnel").status, 0);
  std::vector<std::string> held = held_copy();
  held.back().replace(held.back().find("TO 'f.tarnel'"), 13, "TO 'sub/f.tarnel'");
  const TnRun run = run_tn_beside(held, dir_, [&](pid_t) {
    EXPECT_TRUE(waited_for([&] { return fs::exists(dir_ + "/sub/tmp_f.tarnel"); }));
    fs::remove_all(dir_ + "/sub");
    EXPECT_TRUE(fed(dir_ + "/rows.csv", "7\n"));
  });
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("sub/f.tarnel: the folder of the file being written was removed"), std::string::npos)
      << run.err;
  EXPECT_EQ(lines_in(run.err), 1u) << run.err;
}

}  // namespace
}  // namespace tarnel::tui::testing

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
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Until `done` says so, or a minute has passed; whether it did.
template <typename Done>
bool waited_for(Done done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Hands `text` to the reader of the FIFO at `path` once it has one, and
// closes it: the reader's end of its rows.
bool fed(const std::string& path, const std::string& text) {
  int fd = -1;
  if (!waited_for([&] { return (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; })) return false;
  const bool whole = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return whole;
}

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

  // Names of the folder that a writer made on its way and left.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename();
      if (name.starts_with("tmp_") || name.find(".tmp-") != std::string::npos) found.push_back(name);
    }
    return found;
  }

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
  const std::vector<std::string> held = {
      "query", "small.tarnel", "-s",
      "COPY (SELECT * FROM read_csv('rows.csv', columns = {'s': 'VARCHAR'}, header = false, auto_detect = false)) "
      "TO 'f.tarnel' (FORMAT tarnel)"};
  // Rows that compress little, so that the first COPY writes some soon.
  uint64_t rows = 0;
  const auto more_rows = [&](int fd, uint64_t count) {
    std::string text;
    for (uint64_t end = rows + count; rows < end; ++rows) {
      text += fmt::format("{:016x}\n", rows * 0x9E3779B97F4A7C15ull);
    }
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  };
  TnRun second;
  const auto ignored = ::signal(SIGPIPE, SIG_IGN);  // the first may end early
  const TnRun first = run_tn_beside(held, dir_, [&](pid_t) {
    const std::string fifo = dir_ + "/rows.csv";
    int fd = -1;
    ASSERT_TRUE(waited_for([&] { return (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    ::fcntl(fd, F_SETFL, 0);  // blocking: the first reads as it goes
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
// replaces it, never writing into it (another name may be a hard link to
// it), and a link planted there is refused, never written through. The
// killed one's own hidden file stays, as SIGKILL leaves every writer's.
TEST_F(CopyOntoOneFile, WhatAnotherLeftAtTheNameIsReplacedOrRefused) {
  {
    pid_t killed_pid = 0;
    const TnRun killed = run_tn_beside(held_copy(), dir_, [&](pid_t pid) {
      EXPECT_TRUE(waited_for([&] { return fs::exists(dir_ + "/tmp_f.tarnel"); }));
      ::kill(killed_pid = pid, SIGKILL);
    });
    EXPECT_EQ(killed.status, 128 + SIGKILL) << killed.err;
    ASSERT_TRUE(fs::exists(dir_ + "/tmp_f.tarnel"));
    const TnRun next = copy("SELECT 5::BIGINT AS i", "f.tarnel");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(sum_of_file(), "5");
    for (const std::string& left : leftovers()) {
      EXPECT_TRUE(left.starts_with(".tmp_f.tarnel.tmp-" + std::to_string(killed_pid) + "-")) << left;
      fs::remove(dir_ + "/" + left);
    }
  }
  {
    std::ofstream(dir_ + "/kept.txt") << "kept";
    ASSERT_EQ(::link((dir_ + "/kept.txt").c_str(), (dir_ + "/tmp_f.tarnel").c_str()), 0);
    const TnRun next = copy("SELECT 6::BIGINT AS i", "f.tarnel");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(sum_of_file(), "6");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
  {
    fs::create_symlink("kept.txt", dir_ + "/tmp_f.tarnel");
    const TnRun refused = copy("SELECT 7::BIGINT AS i", "f.tarnel");
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("tmp_f.tarnel: is a symbolic link, not a regular file"), std::string::npos)
        << refused.err;
    EXPECT_EQ(lines_in(refused.err), 1u) << refused.err;
    EXPECT_TRUE(fs::is_symlink(dir_ + "/tmp_f.tarnel"));
    EXPECT_EQ(sum_of_file(), "6");
  }
  std::ifstream kept(dir_ + "/kept.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept");
}

}  // namespace
}  // namespace tarnel::tui::testing

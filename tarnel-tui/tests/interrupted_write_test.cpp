// Writes that end early leave nothing behind: a COPY ended by a signal
// removes every temporary file it made (a partitioned one makes many) and
// the program still ends by the signal; a convert or COPY that passes the
// file-size limit fails with the write's own error, like a full disk.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

extern char** environ;

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

struct Started {
  pid_t pid = -1;
  int err_fd = -1;  // the read end of the program's standard error
};

// Starts `tn args` in `dir` with the ending signals and SIGXFSZ at their
// defaults, whatever the test runner inherited, under a file-size limit
// when one is given, and with `more_environment` ("NAME=value") besides the
// runner's own.
Started start_tn(const std::string& dir, const std::vector<std::string>& args,
                 std::optional<rlim_t> file_size_limit = std::nullopt,
                 std::vector<std::string> more_environment = {}) {
  std::vector<std::string> argv_text = {"tn"};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  for (std::string& entry : more_environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(err_pipe[1], 2);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) ::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (file_size_limit) {
      const struct rlimit limit{*file_size_limit, *file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (::chdir(dir.c_str()) != 0) ::_exit(127);
    ::execve(TN_PROGRAM, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  return Started{pid, err_pipe[0]};
}

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

// Every file under `dir` whose name says it is a writer's temporary.
std::vector<std::string> temporary_files_under(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.path().filename().string().find(".tmp-") != std::string::npos) found.push_back(entry.path().string());
  return found;
}

class InterruptedWrite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("interrupted-write", "small", "SELECT 1 AS one");
    // Enough rows that the convert is still writing past a small size limit.
    write_parquet(dir_ + "/data.parquet",
                  "SELECT i AS id, 'row-' || (i * 7919 % 100003) AS name FROM range(1000000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

// Enough rows that the COPY is still writing when the signal comes.
constexpr const char* kManyRows = "SELECT i AS id, i % 40 AS p, 'row-' || i AS s FROM range(50000000) t(i)";

TEST_F(InterruptedWrite, ASignalDuringCopyRemovesEveryTemporaryFile) {
  struct Case {
    const char* name;
    const char* options;
    const char* folder;
    bool onto_a_file = false;  // which stays as it was
    std::string rows = kManyRows;
  };
  // A Parquet file read fifty times over, by all of DuckDB's threads at once.
  std::string files = "'data.parquet'";
  for (int i = 1; i < 50; ++i) files += ", 'data.parquet'";
  const Case cases[] = {
      {"one file", "", "out-one"},
      {"partitioned", ", PARTITION_BY (p)", "out-parts"},
      {"onto a file, holding DuckDB's tmp_<name>", "", "out-onto", true},
      {"one file read by many threads", "", "out-threads", true, "SELECT * FROM read_parquet([" + files + "])"},
  };
  for (const Case& c : cases) {
    const std::string out = fs::path(dir_) / c.folder;
    const std::string target = c.options[0] ? out : out + "/data.tarnel";
    fs::create_directories(out);
    if (c.onto_a_file) fs::copy_file(fs::path(dir_) / "small.tarnel", target);
    const std::string copy = "COPY (" + c.rows + ") TO '" + target + "' (FORMAT tarnel" + c.options + ")";
    Started tn = start_tn(dir_, {"query", "small.tarnel", "-s", copy});
    ASSERT_GT(tn.pid, 0) << c.name;
    int wstatus = 0;
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (temporary_files_under(out).empty() && std::chrono::steady_clock::now() < give_up) {
      if (::waitpid(tn.pid, &wstatus, WNOHANG) == tn.pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << c.name << ": the COPY ended before it could be interrupted: " << read_all(tn.err_fd);
    // Let a partitioned COPY open more of its files.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(tn.pid, SIGTERM);
    ASSERT_EQ(::waitpid(tn.pid, &wstatus, 0), tn.pid) << c.name;
    const std::string err = read_all(tn.err_fd);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << c.name << ": exit status " << WEXITSTATUS(wstatus) << ": " << err;
    EXPECT_EQ(WTERMSIG(wstatus), SIGTERM) << c.name;
    EXPECT_EQ(temporary_files_under(out), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(fs::exists(out + "/tmp_data.tarnel")) << c.name;
    if (c.onto_a_file) {
      EXPECT_EQ(fs::file_size(target), fs::file_size(fs::path(dir_) / "small.tarnel")) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(out + "/data.tarnel")) << c.name;
    }
  }
}

TEST_F(InterruptedWrite, AFileSizeLimitFailsTheWriteAndLeavesNothing) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* target;
    rlim_t file_size_limit;
  };
  const std::string rows = std::string(kManyRows) + " LIMIT 2000000";
  const auto copy_to = [](const std::string& rows, const std::string& target, const std::string& options) {
    return "COPY (" + rows + ") TO '" + target + "' (FORMAT tarnel" + options + ")";
  };
  // Past DuckDB's bound on open files (100) it closes files to open others,
  // and may hand rows to one whose close failed. Rows read from a file come
  // to many of DuckDB's threads at once, as a COPY of a table's do.
  const auto partitioned = [&](int partitions) {
    const std::string n = std::to_string(partitions);
    return copy_to("SELECT *, id % " + n + " AS q FROM read_parquet('data.parquet')", "limited/parts" + n,
                   ", PARTITION_BY (q)");
  };
  fs::create_directories(fs::path(dir_) / "limited");
  const Case cases[] = {
      {"convert", {"convert", "-q", "data.parquet"}, "data.tarnel", 64 << 10},
      {"COPY", {"query", "small.tarnel", "-s", copy_to(rows, "limited/copied.tarnel", "")}, "limited/copied.tarnel", 64 << 10},
      {"COPY read by many threads",
       {"query", "small.tarnel", "-s", copy_to("SELECT * FROM read_parquet('data.parquet')", "limited/read.tarnel", "")},
       "limited/read.tarnel", 64 << 10},
      {"COPY into 60 partitions", {"query", "small.tarnel", "-s", partitioned(60)}, "limited/parts60", 1024},
      {"COPY into 300 partitions", {"query", "small.tarnel", "-s", partitioned(300)}, "limited/parts300", 1024},
  };
  for (const Case& c : cases) {
    Started tn = start_tn(dir_, c.args, c.file_size_limit);
    ASSERT_GT(tn.pid, 0) << c.name;
    const std::string err = read_all(tn.err_fd);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(tn.pid, &wstatus, 0), tn.pid) << c.name;
    ASSERT_TRUE(WIFEXITED(wstatus)) << c.name << ": ended by signal " << WTERMSIG(wstatus);
    EXPECT_EQ(WEXITSTATUS(wstatus), 1) << c.name << ": " << err;
    EXPECT_EQ(err.rfind("Error: ", 0), 0u) << c.name << ": " << err;
    EXPECT_NE(err.find("File too large"), std::string::npos) << c.name << ": " << err;
    // It names the file the user named, never the temporary one.
    EXPECT_EQ(err.find(".tmp-"), std::string::npos) << c.name << ": " << err;
    if (fs::path(c.target).extension() == ".tarnel") {
      EXPECT_NE(err.find(std::string(c.target) + ": File too large"), std::string::npos) << c.name << ": " << err;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_EQ(temporary_files_under(dir_), std::vector<std::string>{}) << c.name;
    if (!fs::is_directory(fs::path(dir_) / c.target)) {
      EXPECT_FALSE(fs::exists(fs::path(dir_) / c.target)) << c.name;
      continue;
    }
    // Under this limit no partition's file can be complete.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(dir_) / c.target))
      EXPECT_FALSE(entry.is_regular_file()) << c.name << ": " << entry.path();
  }
}

// A stop (status 101) removes the temporary files, as an ending signal does:
// with every error made a stop, the write's failure past the file-size
// limit stops the convert while its temporary file exists.
TEST_F(InterruptedWrite, AStopDuringAWriteRemovesItsTemporaryFile) {
  const std::string out = fs::path(dir_) / "stopped";
  fs::create_directories(out);
  fs::copy_file(fs::path(dir_) / "data.parquet", fs::path(out) / "data.parquet");
  Started tn = start_tn(out, {"convert", "-q", "data.parquet"}, 64 << 10, {"TARNEL_PANIC_ON_ERR=1"});
  ASSERT_GT(tn.pid, 0);
  const std::string err = read_all(tn.err_fd);
  int wstatus = 0;
  ASSERT_EQ(::waitpid(tn.pid, &wstatus, 0), tn.pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 101) << err;
  EXPECT_EQ(temporary_files_under(out), std::vector<std::string>{}) << err;
  EXPECT_FALSE(fs::exists(fs::path(out) / "data.tarnel"));
}

}  // namespace
}  // namespace tarnel::tui::testing

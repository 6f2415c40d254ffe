// `tn convert` ended by Ctrl-C or SIGTERM, or by a crash, while it writes:
// the temporary file goes, the target never appears, and the program ends
// by the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

extern char** environ;

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Starts `tn convert -q data.parquet` in `dir` with every ending signal at
// its default, whatever the test runner inherited.
pid_t start_convert(const std::string& dir) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults, none;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string argv_text[] = {"tn", "convert", "-q", "data.parquet"};
  char* argv[] = {argv_text[0].data(), argv_text[1].data(), argv_text[2].data(), argv_text[3].data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, TN_PROGRAM, &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

bool temporary_file_in(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().rfind(".data.tarnel.tmp-", 0) == 0) return true;
  return false;
}

class ConvertInterrupt : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    source_dir_ = make_scratch_dir("convert-interrupt-source");
    // Enough rows that the write is still going when the signal comes.
    write_parquet(source_dir_ + "/data.parquet",
                  "SELECT i AS id, 'row-' || (i * 7919 % 100003) AS name, i * 0.25 AS price FROM range(4000000) t(i)");
  }
  static void TearDownTestSuite() { fs::remove_all(source_dir_); }
  static std::string source_dir_;
};

std::string ConvertInterrupt::source_dir_;

TEST_F(ConvertInterrupt, AnEndingSignalRemovesTheTemporaryFileAndEndsByTheSignal) {
  struct Case {
    const char* name;
    int signal;
    bool crash;  // the sanitizers' build leaves those to the sanitizers
  };
  // A crash would leave a core beside the files.
  const struct rlimit no_core {0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const Case& c : {Case{"Ctrl-C", SIGINT, false}, Case{"SIGTERM", SIGTERM, false},
                        Case{"a fault", SIGSEGV, true}, Case{"an abort", SIGABRT, true}}) {
#if defined(__SANITIZE_ADDRESS__)
    if (c.crash) continue;
#endif
    const std::string dir = make_scratch_dir("convert-interrupt");
    fs::copy_file(source_dir_ + "/data.parquet", dir + "/data.parquet");
    const pid_t pid = start_convert(dir);
    ASSERT_GT(pid, 0) << c.name;
    // The signal comes once the temporary file is there, that is while the
    // file is being written.
    int wstatus = 0;
    bool ended = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!temporary_file_in(dir) && std::chrono::steady_clock::now() < give_up) {
      if (waitpid(pid, &wstatus, WNOHANG) == pid) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(ended) << c.name << ": the conversion ended before it could be interrupted";
    ASSERT_TRUE(temporary_file_in(dir)) << c.name;
    kill(pid, c.signal);
    ASSERT_EQ(waitpid(pid, &wstatus, 0), pid) << c.name;
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << c.name << ": exit status " << WEXITSTATUS(wstatus);
    EXPECT_EQ(WTERMSIG(wstatus), c.signal) << c.name;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"data.parquet"}) << c.name;
    fs::remove_all(dir);
  }
}

}  // namespace
}  // namespace tarnel::tui::testing

// The sweep of registered temporary files, as an ending signal or a stop
// runs it: a file another thread is making when the sweep begins is removed
// once it is made, so none outlives the program.
#include "tarnel/io/temporary_files.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "tarnel/io/temporary_folder.hpp"
#include "tarnel/testing/temp_dir.hpp"

namespace tarnel {
namespace {

// Ends the process: 0 when the file made during the sweep is gone.
[[noreturn]] void sweep_while_a_file_is_made() {
  const test::TempDir dir;
  const std::string path = dir.file(".target.tmp-made-late");
  std::atomic<bool> registered{false};
  std::thread maker([&] {
    TemporaryFileRegistration registration(path);
    registered = true;
    // The sweep begins meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    registration.made();
    if (fd >= 0) ::close(fd);
    for (;;) ::pause();  // registered until the process ends
  });
  maker.detach();
  while (!registered) std::this_thread::yield();
  remove_registered_temporary_files();
  const bool left = std::filesystem::exists(path);
  std::error_code ignored;
  std::filesystem::remove_all(dir.path(), ignored);
  std::_Exit(left ? 1 : 0);
}

TEST(TemporaryFilesDeathTest, TheSweepWaitsForAFileThatIsBeingMade) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(sweep_while_a_file_is_made(), ::testing::ExitedWithCode(0), "");
}

sigset_t signals_held() {
  sigset_t held;
  ::pthread_sigmask(SIG_BLOCK, nullptr, &held);
  return held;
}

bool same_signals(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (::sigismember(&a, signal) != ::sigismember(&b, signal)) return false;
  }
  return true;
}

// While a registration's file is being made its thread takes no ending
// signal (its handler could not tell the file from another's renamed over
// it), but still its own faults; once made, on every way out, the thread
// holds back what it held before, no more and no less.
TEST(TemporaryFiles, ASignalIsHeldBackOnlyWhileAFileIsMade) {
  const test::TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> make;
  };
  const auto expect_held_now = [](const char* when) {
    const sigset_t held = signals_held();
    EXPECT_TRUE(::sigismember(&held, SIGTERM)) << when;
    EXPECT_TRUE(::sigismember(&held, SIGINT)) << when;
    EXPECT_FALSE(::sigismember(&held, SIGSEGV)) << when;
  };
  const std::vector<Case> cases = {
      {"a file made", [](const std::string& path) { EXPECT_TRUE(create_temporary_beside(path).ok()); }},
      {"a file in a missing folder",
       [](const std::string& path) { EXPECT_FALSE(create_temporary_beside(path + "/missing/f").ok()); }},
      {"a folder made", [](const std::string& path) { EXPECT_TRUE(TemporaryFolder::make(path).ok()); }},
      {"a folder in a missing folder",
       [](const std::string& path) { EXPECT_FALSE(TemporaryFolder::make(path + "/missing/d").ok()); }},
      {"made with its file",
       [&](const std::string& path) {
         TemporaryFileRegistration registration(path);
         expect_held_now("made with its file");
         registration.made(FileInode{});
       }},
      {"two made in the order they were registered",
       [&](const std::string& path) {
         TemporaryFileRegistration first(path + "-1");
         TemporaryFileRegistration second(path + "-2");
         first.made();
         expect_held_now("one of two made");
         second.made();
       }},
      {"moved while being made",
       [&](const std::string& path) {
         TemporaryFileRegistration registration(path);
         TemporaryFileRegistration moved(std::move(registration));
       }},
      {"ended while being made", [&](const std::string& path) { TemporaryFileRegistration registration(path); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = dir.file("case-" + std::to_string(n++));
    std::thread([&] {
      sigset_t own;
      ::sigemptyset(&own);
      ::sigaddset(&own, SIGUSR1);
      ::pthread_sigmask(SIG_SETMASK, &own, nullptr);
      c.make(path);
      EXPECT_TRUE(same_signals(signals_held(), own)) << c.name;
    }).join();
  }
}

}  // namespace
}  // namespace tarnel

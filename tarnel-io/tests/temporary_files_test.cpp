// The sweep of registered temporary files, as an ending signal or a stop
// runs it: a file another thread is making when the sweep begins is removed
// once it is made, so none outlives the program.
#include "tarnel/io/temporary_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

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

}  // namespace
}  // namespace tarnel

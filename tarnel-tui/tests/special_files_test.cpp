// Paths that name something other than a regular file: every command refuses
// a FIFO at once, before anything opens it for reading (which would wait for
// a writer for good).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Opens the FIFO for writing whenever a reader has it open and closes it at
// once, so that a command which opened it to read sees its end instead of
// waiting for ever: the test then fails instead of hanging.
class FifoWriter {
 public:
  explicit FifoWriter(std::string path) : path_(std::move(path)), thread_([this] { run(); }) {}
  ~FifoWriter() {
    done_ = true;
    thread_.join();
  }

 private:
  void run() {
    while (!done_) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  std::string path_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class SpecialFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("special_files", "data", "SELECT i AS id FROM range(10) t(i)");
    for (const char* name : {"pipe.tarnel", "stream.parquet"}) {
      ASSERT_EQ(::mkfifo((dir_ + "/" + name).c_str(), 0600), 0) << name;
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static inline std::string dir_;
};

TEST_F(SpecialFilesTest, EveryRoadRefusesAFifoAtOnce) {
  struct Road {
    const char* name;
    std::vector<std::string> args;
    const char* fifo;
  };
  const std::vector<Road> roads = {
      {"inspect", {"inspect", "pipe.tarnel"}, "pipe.tarnel"},
      {"tree layout", {"tree", "layout", "pipe.tarnel"}, "pipe.tarnel"},
      {"segments", {"segments", "pipe.tarnel"}, "pipe.tarnel"},
      {"query of the file", {"query", "pipe.tarnel", "-s", "SELECT 1"}, "pipe.tarnel"},
      {"read_tarnel", {"query", "data.tarnel", "-s", "SELECT * FROM read_tarnel('pipe.tarnel')"}, "pipe.tarnel"},
      {"a file named in SQL", {"query", "data.tarnel", "-s", "SELECT * FROM 'pipe.tarnel'"}, "pipe.tarnel"},
      {"convert", {"convert", "-q", "stream.parquet"}, "stream.parquet"},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    const FifoWriter writer(dir_ + "/" + road.fifo);
    const TnRun run = run_tn(road.args, dir_);
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("is a FIFO, not a regular file"), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(dir_ + "/stream.tarnel"));
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

}  // namespace
}  // namespace tarnel::tui::testing

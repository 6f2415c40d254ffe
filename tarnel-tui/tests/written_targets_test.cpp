// What a written file does to what stands at its target, on both roads that
// write one (`tn convert` and `COPY … (FORMAT tarnel)`): a link is written
// through to the file it names, which is made when missing, and stays a
// link; a FIFO or a standard output that is a pipe is written in place,
// front to back, and stays; a directory, a socket or a FIFO that nobody
// reads is refused with one line that names the target, as every failure to
// make the file does. Nothing is renamed over any of them, and no
// temporary file is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Everything the FIFO holds now, read through a descriptor opened before.
std::string drained(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

enum class Road { Copy, Convert };

class WrittenTargets : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("written-targets", "data", "SELECT range AS i, 'v' || range AS s FROM range(100)");
    fs::create_directories(dir_ + "/sub");
    const TnRun copied = run_tn({"query", "data.tarnel", "-s", copy_to("copied.tarnel")}, dir_);
    ASSERT_EQ(copied.status, 0) << copied.err;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  static std::string copy_to(const std::string& target) { return "COPY data TO '" + target + "' (FORMAT tarnel)"; }

  // The bytes each road writes of the same rows, to a new regular file.
  static std::string expected_bytes(Road road) {
    return bytes_of(dir_ + (road == Road::Copy ? "/copied.tarnel" : "/data.tarnel"));
  }

  // The road writing to `target`, which for convert is `<stem>.tarnel` of
  // its input `<stem>.parquet`; standard output read whole, a pipe, when
  // `output_to_pipe`.
  static TnRun write(Road road, const std::string& target, bool output_to_pipe = false,
                     const std::string& shell_setup = "") {
    std::vector<std::string> args;
    if (road == Road::Copy) {
      args = {"query", "data.tarnel", "-s", copy_to(target)};
    } else {
      const std::string input = fs::path(target).replace_extension("parquet").string();
      fs::copy_file(dir_ + "/data.parquet", dir_ + "/" + input, fs::copy_options::overwrite_existing);
      args = {"convert", "-q", input};
    }
    if (output_to_pipe) return run_tn_into_pipe("true", SIZE_MAX, args, dir_);
    return shell_setup.empty() ? run_tn(args, dir_) : run_tn_in_shell(shell_setup, args, dir_);
  }

  static inline std::string dir_;
};

TEST_F(WrittenTargets, LinksAreWrittenThroughAndPipesInPlace) {
  struct Case {
    const char* name;
    const char* target;  // a `.tarnel` name in the test's folder
    std::function<void(const std::string& target)> plant;
    // Where the bytes went: read after the road has ended.
    std::function<std::string()> written;
    std::function<bool(const std::string& target)> stays;  // what the target still is
    bool output_to_pipe = false;
  };
  int reader = -1;
  const auto is_link = [](const std::string& target) { return fs::is_symlink(target); };
  const auto is_fifo = [](const std::string& target) { return fs::is_fifo(target); };
  const auto fifo_with_reader = [&](const std::string& target) {
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    reader = ::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
  };
  const std::vector<Case> cases = {
      {"a link to a file in another folder", "to_file.tarnel",
       [](const std::string& target) {
         std::ofstream(dir_ + "/sub/old.tarnel") << "old";
         fs::create_symlink("sub/old.tarnel", target);
       },
       [] { return bytes_of(dir_ + "/sub/old.tarnel"); }, is_link},
      {"a link to a file not yet made", "to_new.tarnel",
       [](const std::string& target) { fs::create_symlink("sub/new.tarnel", target); },
       [] { return bytes_of(dir_ + "/sub/new.tarnel"); }, is_link},
      {"a FIFO with a reader", "fifo.tarnel", fifo_with_reader, [&] { return drained(reader); }, is_fifo},
      {"a link to a FIFO with a reader", "to_fifo.tarnel",
       [&](const std::string& target) {
         fifo_with_reader(dir_ + "/sub/fifo");
         fs::create_symlink("sub/fifo", target);
       },
       [&] { return drained(reader); }, is_link},
      {"a link to standard output, a pipe", "to_stdout.tarnel",
       [](const std::string& target) { fs::create_symlink("/proc/self/fd/1", target); }, nullptr, is_link, true},
  };
  for (Road road : {Road::Copy, Road::Convert}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road == Road::Copy ? "COPY onto " : "convert onto ") + c.name);
      const std::string target = dir_ + "/" + c.target;
      c.plant(target);
      const TnRun run = write(road, c.target, c.output_to_pipe);
      EXPECT_EQ(run.status, 0) << run.err;
      // A COPY's answer follows the file on its standard output.
      const std::string bytes = c.output_to_pipe ? run.out.substr(0, expected_bytes(road).size()) : c.written();
      EXPECT_TRUE(bytes == expected_bytes(road)) << bytes.size() << " bytes";
      EXPECT_TRUE(c.stays(target));
      EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
      if (reader >= 0) ::close(std::exchange(reader, -1));
      fs::remove(target);
      for (const auto& entry : fs::directory_iterator(dir_ + "/sub")) fs::remove(entry.path());
    }
  }
}

TEST_F(WrittenTargets, ACopyToStandardOutputWritesItInPlace) {
  const TnRun run = run_tn_into_pipe("true", SIZE_MAX, {"query", "data.tarnel", "-s", copy_to("/proc/self/fd/1")}, dir_);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string expected = expected_bytes(Road::Copy);
  EXPECT_TRUE(run.out.substr(0, expected.size()) == expected) << run.out.size() << " bytes";
  EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
}

// A /proc/self/fd/N of a regular file, a COPY's target or the link convert
// writes through: standard output put in a file has that file replaced,
// whole; a descriptor of a file whose name is gone (another name keeps it
// here) is written in place. A COPY there has DuckDB's tmp_<name> in
// /proc/self/fd, where no file can be made.
TEST_F(WrittenTargets, ADescriptorOfARegularFileIsWrittenThrough) {
  struct Case {
    const char* name;
    const char* setup;       // of the shell that starts the road
    const char* descriptor;  // /proc/self/fd/N
    const char* written;     // where the bytes are read after
  };
  const Case cases[] = {
      {"standard output in a file", "exec >out.tarnel", "/proc/self/fd/1", "out.tarnel"},
      {"a descriptor of a file removed since", "exec 3<>gone.tarnel && ln gone.tarnel seen.tarnel && rm gone.tarnel",
       "/proc/self/fd/3", "seen.tarnel"},
  };
  for (Road road : {Road::Copy, Road::Convert}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(road == Road::Copy ? "COPY onto " : "convert onto ") + c.name);
      if (road == Road::Convert) fs::create_symlink(c.descriptor, dir_ + "/fd.tarnel");
      const TnRun run = write(road, road == Road::Copy ? c.descriptor : "fd.tarnel", false, c.setup);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(bytes_of(dir_ + "/" + c.written) == expected_bytes(road));
      EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
      for (const char* name : {"out.tarnel", "seen.tarnel", "fd.tarnel", "fd.parquet"}) fs::remove(dir_ + "/" + name);
    }
  }
}

TEST_F(WrittenTargets, WhatCannotBeWrittenIsRefusedWithOneLineNamingIt) {
  struct Case {
    const char* name;
    const char* target;
    std::function<void(const std::string& target)> plant;
    std::string error;  // after "Error: " and, for a COPY, DuckDB's prefixes
    bool copy_only = false;
    const char* shell_setup = "";  // of the shell that starts the road
  };
  const auto nothing = [](const std::string&) {};
  const std::vector<Case> cases = {
      {"a FIFO that nobody reads", "fifo.tarnel",
       [](const std::string& target) { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); },
       "fifo.tarnel: is a FIFO that no process reads"},
      {"a socket", "socket.tarnel", make_socket, "socket.tarnel: is a socket, not a regular file"},
      {"a directory", "folder.tarnel", [](const std::string& target) { fs::create_directory(target); },
       "folder.tarnel: is a directory, not a regular file"},
      {"a link into a missing folder", "lost.tarnel",
       [](const std::string& target) { fs::create_symlink("nowhere/lost.tarnel", target); },
       "lost.tarnel: nowhere/lost.tarnel: No such file or directory (os error 2)"},
      {"a missing folder", "nowhere/sub/x.tarnel", nothing, "Cannot open file \"nowhere/sub/x.tarnel\": No such file",
       true},
      {"a folder named with a slash", "slash/", [](const std::string& target) { fs::create_directory(target); },
       "slash/: not a file name", true},
      // No file can be made beside it to learn where it is: it is a folder all the same.
      {"a descriptor of a folder", "/proc/self/fd/6", nothing, "/proc/self/fd/6: is a directory, not a regular file",
       true, "exec 6<sub"},
  };
  for (Road road : {Road::Copy, Road::Convert}) {
    for (const Case& c : cases) {
      if (c.copy_only && road == Road::Convert) continue;
      SCOPED_TRACE(std::string(road == Road::Copy ? "COPY onto " : "convert onto ") + c.name);
      const std::string target = dir_ + "/" + c.target;
      c.plant(target);
      const fs::file_type planted = fs::symlink_status(target).type();
      const TnRun run = write(road, c.target, false, c.shell_setup);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      // Every road reads the same when the file cannot be made, whatever the store.
      const std::string prefix = road == Road::Copy ? "Failed to create ObjectStoreWrite: Object store error: " : "Io: ";
      EXPECT_NE(run.err.find(prefix + c.error), std::string::npos) << run.err;
      EXPECT_EQ(leftovers_below(dir_), std::vector<std::string>{});
      EXPECT_EQ(fs::symlink_status(target).type(), planted);
      std::error_code ignored;
      fs::remove(target, ignored);
    }
  }
}

}  // namespace
}  // namespace tarnel::tui::testing

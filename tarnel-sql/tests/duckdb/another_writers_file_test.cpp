// A COPY never removes, moves or opens a file that is not its own: another
// process's file renamed over a name the COPY made, or a FIFO put where it
// looked at a file, stays as it is. The other process acts at the library's
// pause points, in the moment between two of the COPY's calls on the name.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <tarnel/io/pause_points.hpp>

#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

using testing::ReadTarnelTest;

constexpr const char* kTheirBytes = "another process's own bytes";

// What the other process does, once, at the first point that names a
// file it waits for.
struct Other {
  PausePoint point = PausePoint::TemporaryMade;
  std::string folder;
  std::string name_prefix;  // of the name it acts on
  std::string from;         // what it renames there
  std::string acted_on;     // the path, once it acted
};
Other g_other;

void other_process(PausePoint point, const char* path) {
  if (point != g_other.point || !g_other.acted_on.empty()) return;
  const std::filesystem::path at(path);
  if (at.parent_path() != g_other.folder || !at.filename().string().starts_with(g_other.name_prefix)) return;
  if (std::rename(g_other.from.c_str(), path) == 0) g_other.acted_on = path;
}

// A child process, killed and waited for when the test ends before it has
// waited for it: a writer left blocked on a FIFO would keep the test's
// output open, and the run would wait for it.
struct Child {
  explicit Child(pid_t pid) : pid(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  // Its status, once it ended.
  int wait() {
    int status = -1;
    if (::waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  pid_t pid;
};

std::string bytes_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

class AnotherWritersFile : public ReadTarnelTest {
 protected:
  AnotherWritersFile() { previous_ = set_pause_hook(other_process); }
  ~AnotherWritersFile() override {
    set_pause_hook(previous_);
    g_other = Other{};
  }

  duckdb::unique_ptr<duckdb::MaterializedQueryResult> copy(const std::string& select, const std::string& path) {
    return con_->Query("COPY (" + select + ") TO '" + path + "' (FORMAT tarnel)");
  }

  int64_t sum_of_i(const std::string& path) {
    auto rows = con_->Query("SELECT sum(i) FROM read_tarnel('" + path + "')");
    EXPECT_FALSE(rows->HasError()) << rows->GetError();
    return rows->HasError() ? -1 : rows->GetValue(0, 0).GetValue<int64_t>();
  }

 private:
  PauseHook previous_ = nullptr;
};

// A file renamed over a temporary the COPY made, as soon as it is made: the
// probe of whether the target is local, and the empty file a COPY onto an
// existing one puts at `tmp_<name>` (the first temporary made beside that
// name; its probe is made before it). The COPY ends as it would have, and
// the other file keeps its name and bytes.
TEST_F(AnotherWritersFile, AFileRenamedOverATemporaryStays) {
  struct Case {
    const char* name;
    bool target_exists;
    PausePoint made;
    const char* temporary_of;  // the name the temporary is made beside
  };
  const Case cases[] = {
      {"the probe of a new target", false, PausePoint::ProbeMade, "f.tarnel"},
      {"the probe of tmp_<name>", true, PausePoint::ProbeMade, "tmp_f.tarnel"},
      {"the claim's file for tmp_<name>", true, PausePoint::TemporaryMade, "tmp_f.tarnel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = dir_ + "/f.tarnel";
    std::filesystem::remove(target);
    if (c.target_exists) {
      ASSERT_FALSE(copy("SELECT 1::BIGINT AS i", target)->HasError());
    }
    g_other = Other{c.made, dir_, std::string(".") + c.temporary_of + ".tmp-", dir_ + "/theirs", {}};
    std::ofstream(g_other.from, std::ios::binary) << kTheirBytes;

    auto written = copy("SELECT range::BIGINT AS i FROM range(10)", target);
    ASSERT_FALSE(written->HasError()) << written->GetError();
    EXPECT_EQ(sum_of_i(target), 45);
    ASSERT_FALSE(g_other.acted_on.empty());
    EXPECT_EQ(bytes_of(g_other.acted_on), kTheirBytes);
    EXPECT_FALSE(std::filesystem::exists(dir_ + "/tmp_f.tarnel"));
    std::filesystem::remove(g_other.acted_on);
  }
}

// A FIFO renamed over an empty file a killed COPY left at `tmp_<name>`,
// after the next COPY onto the name looked at that file and before it
// opened it: the FIFO is never opened, so the writer blocked on it stays
// blocked until a reader of its own comes, and then writes to it.
TEST_F(AnotherWritersFile, AFifoPutWhereAFileWasLookedAtIsNotOpened) {
  const std::string target = dir_ + "/f.tarnel";
  const std::string at = dir_ + "/tmp_f.tarnel";
  ASSERT_FALSE(copy("SELECT 1::BIGINT AS i", target)->HasError());
  std::ofstream(at, std::ios::binary).flush();  // the killed COPY's leftover
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, fifo.c_str(), IN_OPEN), 0);
  // The writer's own name for it, which the swap leaves.
  const std::string writers = dir_ + "/writers";
  ASSERT_EQ(::link(fifo.c_str(), writers.c_str()), 0);
  Child writer(::fork());
  ASSERT_GE(writer.pid, 0);
  if (writer.pid == 0) {
    const int fd = ::open(writers.c_str(), O_WRONLY);
    ::_exit(fd >= 0 && ::write(fd, "w", 1) == 1 ? 0 : 1);
  }
  g_other = Other{PausePoint::NameLookedAt, dir_, "tmp_f.tarnel", fifo, {}};

  auto written = copy("SELECT 2::BIGINT AS i", target);
  ASSERT_EQ(g_other.acted_on, at);
  ASSERT_TRUE(written->HasError());
  EXPECT_NE(written->GetError().find("tmp_f.tarnel: is a FIFO, not a regular file"), std::string::npos)
      << written->GetError();
  EXPECT_EQ(sum_of_i(target), 1);
  char events[4096];
  const bool opened = ::read(opens, events, sizeof events) > 0;
  ::close(opens);
  ASSERT_FALSE(opened) << "the FIFO was opened";

  // Its own reader now: the writer goes on and writes to it.
  const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  pollfd readable{reader, POLLIN, 0};
  char byte = 0;
  EXPECT_EQ(::poll(&readable, 1, -1), 1);
  EXPECT_EQ(::read(reader, &byte, 1), 1);
  EXPECT_EQ(byte, 'w');
  ::close(reader);
  const int status = writer.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A FIFO that has a reader, renamed over the temporary a COPY writes as soon
// as it is made: the writer never opens it (its reader would wake to an
// end of file) and the COPY fails, leaving the FIFO where it was put.
TEST_F(AnotherWritersFile, AFifoRenamedOverTheWritersTemporaryIsNotOpened) {
  const std::string target = dir_ + "/f.tarnel";
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const int opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(::inotify_add_watch(opens, fifo.c_str(), IN_OPEN), 0);
  g_other = Other{PausePoint::TemporaryMade, dir_, ".f.tarnel.tmp-", fifo, {}};

  auto written = copy("SELECT range::BIGINT AS i FROM range(10)", target);
  ASSERT_FALSE(g_other.acted_on.empty());
  EXPECT_TRUE(written->HasError());
  char events[4096];
  const bool opened = ::read(opens, events, sizeof events) > 0;
  ::close(opens);
  ::close(reader);
  EXPECT_FALSE(opened) << "the FIFO was opened";
  struct stat still {};
  ASSERT_EQ(::lstat(g_other.acted_on.c_str(), &still), 0);
  EXPECT_TRUE(S_ISFIFO(still.st_mode));
  EXPECT_FALSE(std::filesystem::exists(target));
  std::filesystem::remove(g_other.acted_on);
}

}  // namespace
}  // namespace tarnel::sql

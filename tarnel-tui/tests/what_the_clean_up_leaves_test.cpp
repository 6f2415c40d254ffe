// What the clean-up of killed writers' leftovers leaves alone, though it
// bears a leftover's name and its maker is gone. A FIFO is no writer's file,
// and is never opened, nor is one that a symbolic link of such a name leads
// to: opening it let a writer blocked on it go on, to die of SIGPIPE once it
// was closed again (and, opened to write, a reader too). And
// on an overlay mount a lease does not see the file held open through the
// folders beneath: there no leftover is removed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "held_copy.hpp"
#include "run_tn.hpp"
#include "written_files.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kWord[] = "still here";

// A process blocked opening the FIFO at `path`, to write or to read, that
// hands over or takes `kWord` once its open returns, and ends with status 0.
class BlockedOnAFifo {
 public:
  BlockedOnAFifo(const std::string& path, bool writes) : path_(path), writes_(writes) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(path.c_str(), writes ? O_WRONLY : O_RDONLY);
      if (fd < 0) ::_exit(1);
      char word[sizeof kWord] = {};
      const bool handed = writes ? ::write(fd, kWord, sizeof kWord) == sizeof kWord
                                 : ::read(fd, word, sizeof word) == sizeof word &&
                                       std::memcmp(word, kWord, sizeof kWord) == 0;
      ::_exit(handed ? 0 : 1);
    }
  }
  ~BlockedOnAFifo() {
    if (pid_ > 0 && !ended_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  BlockedOnAFifo(const BlockedOnAFifo&) = delete;
  BlockedOnAFifo& operator=(const BlockedOnAFifo&) = delete;

  // Whether it has come to its open and sleeps there.
  bool asleep() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t name_end = text.rfind(')');
    return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
  }
  // Whether it is still there, neither ended nor signalled.
  bool waiting() {
    int status = 0;
    const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      ended_ = true;
      status_ = status;
    }
    return ended == 0;
  }
  // Opens the other end, so that it goes on; how it ended.
  int finish() {
    const int fd = ::open(path_.c_str(), (writes_ ? O_RDONLY : O_WRONLY) | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ::fcntl(fd, F_SETFL, 0);
      if (writes_) {
        char word[sizeof kWord] = {};
        (void)::read(fd, word, sizeof word);
      } else {
        (void)::write(fd, kWord, sizeof kWord);
      }
      ::close(fd);
    }
    ::waitpid(pid_, &status_, 0);
    ended_ = true;
    return status_;
  }

 private:
  std::string path_;
  bool writes_;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

struct Fifo {
  const char* name;
  const char* fifo;  // below the folder, named as a gone writer's leftover
  bool writer;       // the process blocked on it writes; else it reads
  std::vector<std::string> args;  // of the `tn` that cleans up
  // Where set, the FIFO is `fifo` and the leftover's name, this, a symbolic link to it.
  const char* link = nullptr;
};

void PrintTo(const Fifo& c, std::ostream* out) { *out << c.name; }

const Fifo kFifos[] = {
    {"beside a COPY's target, a writer blocked on it", "kept/.out.tarnel.tmp-9999999-0-deadbeef", true,
     {"query", "src.tarnel", "-s", "COPY (SELECT 1 AS x) TO 'kept/out.tarnel' (FORMAT tarnel)"}},
    {"in a partition's folder, a writer blocked on it", "kept/out/p=0/.data_0.tarnel.tmp-9999999-0-deadbeef", true,
     {"query", "src.tarnel", "-s", "COPY (SELECT 1 AS x, 0 AS p) TO 'kept/out' (FORMAT tarnel, PARTITION_BY (p), APPEND)"}},
    // A conversion's `tmp_<name>`, which a killed one leaves empty.
    {"a conversion's tmp_<name>, a writer blocked on it", "kept/tmp_src.tarnel", true,
     {"convert", "-q", "kept/src.parquet"}},
    {"a conversion's tmp_<name>, a reader blocked on it", "kept/tmp_src.tarnel", false,
     {"convert", "-q", "kept/src.parquet"}},
    {"a link beside a COPY's target to a FIFO, a writer blocked on it", "kept/fifo", true,
     {"query", "src.tarnel", "-s", "COPY (SELECT 1 AS x) TO 'kept/out.tarnel' (FORMAT tarnel)"},
     "kept/.out.tarnel.tmp-9999999-0-deadbeef"},
    {"a link as a conversion's tmp_<name> to a FIFO, a reader blocked on it", "kept/fifo", false,
     {"convert", "-q", "kept/src.parquet"}, "kept/tmp_src.tarnel"},
};

class FifosNamedAsLeftovers : public ::testing::TestWithParam<Fifo> {
 protected:
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("fifos-named-as-leftovers", "src", "SELECT range AS id FROM range(10)");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static inline std::string dir_;
};

TEST_P(FifosNamedAsLeftovers, AreNeverOpenedAndWhoWaitsOnThemWaitsOn) {
  const Fifo& c = GetParam();
  const std::string fifo = dir_ + "/" + c.fifo;
  fs::create_directories(fs::path(fifo).parent_path());
  fs::copy_file(dir_ + "/src.parquet", dir_ + "/kept/src.parquet");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  if (c.link) fs::create_symlink("fifo", dir_ + "/" + c.link);
  BlockedOnAFifo blocked(fifo, c.writer);
  ASSERT_TRUE(waited_for([&] { return blocked.asleep(); }));

  const TnRun cleaned = run_tn(c.args, dir_);
  EXPECT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_TRUE(blocked.waiting()) << "it went on, or was signalled, as the clean-up ran";
  struct stat there {};
  EXPECT_TRUE(::lstat(fifo.c_str(), &there) == 0 && S_ISFIFO(there.st_mode));
  if (c.link) {
    EXPECT_TRUE(fs::is_symlink(dir_ + "/" + c.link));
  }
  const int status = blocked.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  fs::remove_all(dir_ + "/kept");
}

INSTANTIATE_TEST_SUITE_P(Fifos, FifosNamedAsLeftovers, ::testing::ValuesIn(kFifos),
                         [](const ::testing::TestParamInfo<Fifo>& info) {
                           return test::test_name_of(info.param.name);
                         });

// A COPY onto an overlay mount, made in a private mount namespace of the
// COPY's own, beside two gone writers' leftovers in its upper folder: one
// that the COPY's process holds open through the upper folder's own path,
// which a lease on the mount's file does not see, and one that no one
// holds. Both stay, byte for byte.
TEST(LeftoversOnAnOverlay, StayWhereALeaseCannotSeeEveryOpen) {
  const std::string dir = converted_scratch_dir("leftovers-on-an-overlay", "src", "SELECT range AS id FROM range(10)");
  for (const char* folder : {"ov/lower", "ov/upper", "ov/work", "ov/mnt"}) fs::create_directories(dir + "/" + folder);
  const std::string held = "ov/upper/.out.tarnel.tmp-9999999-0-deadbeef";
  const std::string unheld = "ov/upper/.out.tarnel.tmp-9999999-1-deadbeef";
  for (const std::string& leftover : {held, unheld}) fs::copy_file(dir + "/src.tarnel", dir + "/" + leftover);
  const std::string on_an_overlay =
      "unshare -m --propagation private true 2>/dev/null || exit 77; "
      "exec unshare -m --propagation private sh -c 'mount -t overlay overlay "
      "-o lowerdir=ov/lower,upperdir=ov/upper,workdir=ov/work ov/mnt 2>/dev/null || exit 77; exec 3<" +
      held + "; exec \"$0\" \"$@\"' \"$0\" \"$@\"";
  const TnRun copied = run_tn_in_shell(
      on_an_overlay, {"query", "src.tarnel", "-s", "COPY (SELECT 1 AS x) TO 'ov/mnt/out.tarnel' (FORMAT tarnel)"}, dir);
  if (copied.status == 77) {
    fs::remove_all(dir);
    GTEST_SKIP() << "no overlay mount in a private mount namespace here (it takes root)";
  }
  EXPECT_EQ(copied.status, 0) << copied.err;
  EXPECT_TRUE(fs::exists(dir + "/ov/upper/out.tarnel"));
  for (const std::string& leftover : {held, unheld}) {
    EXPECT_EQ(bytes_of(dir + "/" + leftover), bytes_of(dir + "/src.tarnel")) << leftover;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing

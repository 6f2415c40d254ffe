// What DuckDB spills goes into a folder of each process's own in the
// system's temporary folder ($TMPDIR), made as it first spills: never into
// the working folder, where DuckDB's own `.tmp` was one that every process
// there shared under the same names (they read and removed each other's
// spill files: wrong answers, crashes, DuckDB's raw JSON). The folder goes
// with its process, by a signal too; one that SIGKILL left goes as the next
// process opens DuckDB. The statements spill under a limit on the address
// space, which the sanitizers' build cannot start under.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/testing/case_names.hpp"

#include "duckdb_fixture.hpp"
#include "held_copy.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSpilled = ".tn-spill.tmp-";

// 2.8M groups of about 100 bytes: more than DuckDB's memory under the limit
// below (half the room left), which it answers in by spilling.
constexpr const char* kSpilling =
    "SELECT count(*) AS n, sum(length(h))::BIGINT AS s FROM (SELECT repeat(high, 3) || i::VARCHAR AS h, count(*) "
    "FROM data GROUP BY 1)";
constexpr const char* kLimit = "ulimit -v 1500000";

class SpillFiles : public ::testing::Test {
 protected:
  // Each suite of the fixture's (those derived from it too) has a folder of
  // its own, and makes its data there.
  static void SetUpTestSuite() {
    dir_ = converted_scratch_dir("spill-files", "small", "SELECT 1 AS one");
    answer_.reset();
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  void SetUp() override {
    temporary_ = dir_ + "/tmp-" + std::to_string(next_++);
    fs::create_directory(temporary_);
  }
  void TearDown() override { fs::remove_all(temporary_); }

  // The shell's setup that makes `temporary_` the system's temporary folder.
  std::string in_temporary() const { return "export TMPDIR='" + temporary_ + "'"; }

  // Made once, for the tests that spill: 3M rows, and the statement's answer
  // without a limit, where it does not spill.
  static const std::string& answer() {
    if (!answer_) {
      const TnRun made = run_tn({"query", "small.tarnel", "-s",
                                 "COPY (SELECT i::BIGINT AS i, CASE WHEN i % 17 = 0 THEN NULL ELSE md5(i::VARCHAR) END "
                                 "AS high FROM range(3000000) t(i)) TO 'h.tarnel' (FORMAT tarnel)"},
                                dir_);
      EXPECT_EQ(made.status, 0) << made.err;
      const TnRun ran = run_tn({"query", "h.tarnel", "-s", kSpilling}, dir_);
      EXPECT_EQ(ran.status, 0) << ran.err;
      answer_ = ran.status == 0 ? nlohmann::json::parse(ran.out)["rows"].dump() : std::string("none");
    }
    return *answer_;
  }

  static std::string rows_of(const TnRun& run) {
    return run.status == 0 ? nlohmann::json::parse(run.out)["rows"].dump() : run.err;
  }

  // The spill folders in the temporary folder now.
  std::vector<std::string> spill_folders() const {
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(temporary_)) {
      if (entry.path().filename().string().starts_with(kSpilled)) folders.push_back(entry.path().string());
    }
    return folders;
  }

  static inline std::string dir_;
  static inline std::optional<std::string> answer_;
  static inline int next_ = 0;
  std::string temporary_;
};

// The names made in a folder since `watch` began watching it.
std::vector<std::string> names_made(int watch) {
  std::vector<std::string> names;
  alignas(inotify_event) char events[1 << 16];
  for (;;) {
    const ssize_t read = ::read(watch, events, sizeof events);
    if (read <= 0) return names;
    for (ssize_t at = 0; at < read;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) names.emplace_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

TEST_F(SpillFiles, FourProcessesInOneFolderSpillEachIntoAFolderOfTheirOwn) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizers' build cannot start under an address-space limit";
  const std::string& expected = answer();
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, temporary_.c_str(), IN_CREATE), 0);
  std::vector<std::future<TnRun>> runs;
  for (int process = 0; process < 4; ++process) {
    runs.push_back(std::async(std::launch::async, [&] {
      return run_tn_in_shell(std::string(kLimit) + " && " + in_temporary(), {"query", "h.tarnel", "-s", kSpilling},
                             dir_);
    }));
  }
  for (std::future<TnRun>& run : runs) {
    const TnRun ran = run.get();
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(rows_of(ran), expected);
  }
  // Each made its own, and took it away with it.
  std::set<std::string> makers;
  for (const std::string& name : names_made(watch)) {
    if (name.starts_with(kSpilled)) makers.insert(name.substr(0, name.find('-', std::string(kSpilled).size())));
  }
  ::close(watch);
  // Each that spilled made a folder of its own; on a busy machine one may
  // now and then answer before its memory runs short, and spill nothing.
  EXPECT_GE(makers.size(), 3U);
  EXPECT_TRUE(spill_folders().empty());
  EXPECT_FALSE(fs::exists(dir_ + "/.tmp"));
}

enum class Ending { AsItAnswers, BySigterm, BySigkill };

struct Ended {
  const char* name;
  Ending ending;
};

void PrintTo(const Ended& c, std::ostream* out) { *out << c.name; }

class SpillFolderOfAProcess : public SpillFiles, public ::testing::WithParamInterface<Ended> {};

// Ended while it spills, once its folder holds a spill file.
TEST_P(SpillFolderOfAProcess, GoesWithItOrWithTheNextRun) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizers' build cannot start under an address-space limit";
  const std::string& expected = answer();
  const Ending ending = GetParam().ending;
  bool spilled = false;
  const TnRun ran = run_tn_in_shell_beside(
      std::string(kLimit) + " && " + in_temporary(), {"query", "h.tarnel", "-s", kSpilling}, dir_, [&](pid_t pid) {
        if (ending == Ending::AsItAnswers) return;
        const std::string own = kSpilled + std::to_string(pid) + "-";
        const auto holds_a_spill_file = [&] {
          for (const std::string& folder : spill_folders()) {
            std::error_code unreadable;
            if (fs::path(folder).filename().string().starts_with(own) && !fs::is_empty(folder, unreadable)) {
              return true;
            }
          }
          return false;
        };
        // Or it ended without: a zombie holds nothing.
        const auto ended = [&] {
          std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
          std::string line;
          std::getline(stat, line);
          return line.size() > line.rfind(')') + 2 && line[line.rfind(')') + 2] == 'Z';
        };
        waited_for([&] { return (spilled = holds_a_spill_file()) || ended(); });
        ::kill(pid, ending == Ending::BySigterm ? SIGTERM : SIGKILL);
      });
  EXPECT_FALSE(fs::exists(dir_ + "/.tmp"));
  switch (ending) {
    case Ending::AsItAnswers:
      EXPECT_EQ(ran.status, 0) << ran.err;
      EXPECT_EQ(rows_of(ran), expected);
      EXPECT_TRUE(spill_folders().empty());
      break;
    case Ending::BySigterm:
      ASSERT_TRUE(spilled) << "it ended before it spilled: " << ran.err;
      EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.err;
      EXPECT_TRUE(spill_folders().empty());
      break;
    case Ending::BySigkill: {
      ASSERT_TRUE(spilled) << "it ended before it spilled: " << ran.err;
      EXPECT_EQ(ran.status, 128 + SIGKILL) << ran.err;
      EXPECT_EQ(spill_folders().size(), 1U);
      const TnRun next = run_tn_in_shell(in_temporary(), {"query", "small.tarnel", "-s", "SELECT 1 AS one"}, dir_);
      EXPECT_EQ(next.status, 0) << next.err;
      EXPECT_TRUE(spill_folders().empty());
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, SpillFolderOfAProcess,
                         ::testing::Values(Ended{"as it answers", Ending::AsItAnswers},
                                           Ended{"by SIGTERM", Ending::BySigterm},
                                           Ended{"by SIGKILL", Ending::BySigkill}),
                         [](const ::testing::TestParamInfo<Ended>& info) {
                           return test::test_name_of(info.param.name);
                         });

// As the next process opens DuckDB: only a folder whose process is gone and
// which no process holds a lock on goes, with the files in it.
TEST_F(SpillFiles, AGoneProcesssFolderGoesAsTheNextDatabaseOpens) {
  // No process has an id above 4,194,304, the most Linux gives.
  const std::string gone = std::string(kSpilled) + "9999999-0-0123abcd";
  const struct {
    const char* name;
    std::string left;
    bool folder;  // else a file of that name
    bool locked;  // a lock held on it, as its process holds one
    bool removed;
  } cases[] = {
      {"a gone process's", gone, true, false, true},
      {"a live process's", std::string(kSpilled) + std::to_string(::getpid()) + "-0-0123abcd", true, false, false},
      {"a gone process's that a process holds a lock on", gone, true, true, false},
      {"a file of a gone process's name", gone, false, false, false},
      {"of another name", ".tn-spilled.tmp-9999999-0-0123abcd", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string left = temporary_ + "/" + c.left;
    int holder = -1;
    if (c.folder) {
      fs::create_directory(left);
      std::ofstream(left + "/duckdb_temp_storage_S32K-0.tmp") << "spilled";
      if (c.locked) {
        holder = ::open(left.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_EQ(::flock(holder, LOCK_SH), 0);
      }
    } else {
      std::ofstream(left) << "a file";
    }
    const TnRun next = run_tn_in_shell(in_temporary(), {"query", "small.tarnel", "-s", "SELECT 1 AS one"}, dir_);
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(fs::exists(left), !c.removed);
    if (holder >= 0) ::close(holder);
    fs::remove_all(left);
  }
}

// A relative $TMPDIR is the working folder's, `~` there too: DuckDB took a
// spill folder's path beginning with `~` for one in the home folder, where
// none was made (the statement failed).
TEST_F(SpillFiles, ARelativeTemporaryFolderIsTheWorkingFolders) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizers' build cannot start under an address-space limit";
  const std::string& expected = answer();
  for (const std::string relative : {"tmp", "~"}) {
    SCOPED_TRACE(relative);
    const std::string folder = dir_ + "/" + relative;
    fs::create_directory(folder);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    const TnRun ran = run_tn_in_shell(std::string(kLimit) + " && export TMPDIR='" + relative + "' HOME='" +
                                          temporary_ + "'",
                                      {"query", "h.tarnel", "-s", kSpilling}, dir_);
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(rows_of(ran), expected);
    const std::vector<std::string> made = names_made(watch);
    ::close(watch);
    EXPECT_TRUE(std::any_of(made.begin(), made.end(), [](const std::string& name) { return name.starts_with(kSpilled); }));
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_TRUE(spill_folders().empty());
    fs::remove_all(folder);
  }
}

TEST_F(SpillFiles, WhereNoFolderCanBeMadeTheStatementThatSpillsFailsWithOneLine) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "the sanitizers' build cannot start under an address-space limit";
  answer();
  const std::string missing = temporary_ + "/missing";
  const TnRun ran = run_tn_in_shell(std::string(kLimit) + " && export TMPDIR='" + missing + "'",
                                    {"query", "h.tarnel", "-s", kSpilling}, dir_);
  EXPECT_EQ(ran.status, 1) << ran.err;
  EXPECT_NE(ran.err.find("Failed to make the folder for spill files: Io: " + missing + "/" + kSpilled),
            std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find(": No such file or directory (os error 2)"), std::string::npos) << ran.err;
  EXPECT_EQ(std::count(ran.err.begin(), ran.err.end(), '\n'), 1) << ran.err;
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(fs::exists(dir_ + "/.tmp"));
}

}  // namespace
}  // namespace tarnel::tui::testing

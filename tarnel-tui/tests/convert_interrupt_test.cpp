// `tn convert` ended by any signal that ends a program (Ctrl-C, SIGTERM, a
// crash, SIGXCPU, ...) while it writes: the temporary file goes, the target
// never appears, and the program ends by the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"

extern char** environ;

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Starts `tn convert -q data.parquet` in `dir` with every signal at its
// default, whatever the test runner inherited, but for those the shell's
// `trap` names in `ignored` ("HUP"), which it is started to ignore as under
// `nohup`.
pid_t start_convert(const std::string& dir, const std::string& ignored = "") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  const SignalsAtDefault attributes;
  std::vector<std::string> argv_text = {"tn", "convert", "-q", "data.parquet"};
  const char* program = TN_PROGRAM;
  if (!ignored.empty()) {
    program = "/bin/sh";
    argv_text = {"sh", "-c", "trap '' " + ignored + " && exec \"$0\" \"$@\"", TN_PROGRAM, "convert", "-q",
                 "data.parquet"};
  }
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program, &actions, attributes.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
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

// A scratch directory holding the source (as a link: one conversion after
// another need not copy it), and `tn convert` started in it, stopped once its
// temporary file is there, that is while the file is being written: on a busy
// machine it could otherwise end before the test's signal reaches it.
struct ConvertUnderWay {
  std::string dir;
  pid_t pid = -1;

  // `signal` sent, then the conversion let go on, to take it.
  void end_by(int signal) const {
    kill(pid, signal);
    kill(pid, SIGCONT);
  }
};

ConvertUnderWay start_writing(const std::string& source_dir, const std::string& label,
                              const std::string& ignored = "") {
  ConvertUnderWay convert{make_scratch_dir(label)};
  fs::create_symlink(source_dir + "/data.parquet", convert.dir + "/data.parquet");
  convert.pid = start_convert(convert.dir, ignored);
  if (convert.pid <= 0) {
    ADD_FAILURE() << "cannot start tn";
    return convert;
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!holds_temporary_of(convert.dir, "data.tarnel") && std::chrono::steady_clock::now() < give_up) {
    int wstatus = 0;
    if (waitpid(convert.pid, &wstatus, WNOHANG) == convert.pid) {
      ADD_FAILURE() << "the conversion ended before it could be interrupted";
      convert.pid = -1;
      return convert;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (holds_temporary_of(convert.dir, "data.tarnel")) {
    kill(convert.pid, SIGSTOP);
  } else {
    ADD_FAILURE() << "no temporary file within two minutes";
  }
  return convert;
}

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

// Every signal whose default action ends the program, but SIGXFSZ (the
// file-size limit fails the write instead), and a real-time one: those that
// end it and those that also dump a core, each kind a test of its own (a
// conversion started for each signal).
struct EndingSignals {
  const char* name;
  std::vector<int> signals;
};

const EndingSignals kEndingSignals[] = {
    {"Ending", {SIGHUP, SIGINT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGVTALRM, SIGPROF, SIGIO,
                SIGPWR, SIGRTMIN, SIGRTMAX}},
    {"DumpingACore", {SIGQUIT, SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGXCPU, SIGSYS}},
};

// GoogleTest shows the signals by their kind.
void PrintTo(const EndingSignals& kind, std::ostream* out) { *out << kind.name; }

class ConvertInterruptBy : public ConvertInterrupt, public ::testing::WithParamInterface<EndingSignals> {};

TEST_P(ConvertInterruptBy, AnEndingSignalRemovesTheTemporaryFileAndEndsByTheSignal) {
  // A crash would leave a core beside the files.
  const struct rlimit no_core {0, 0};
  ASSERT_EQ(setrlimit(RLIMIT_CORE, &no_core), 0);
  for (const int signal : GetParam().signals) {
    const std::string name = std::string("SIG") + (sigabbrev_np(signal) ? sigabbrev_np(signal) : "RT");
    SCOPED_TRACE(name);
    const ConvertUnderWay convert = start_writing(source_dir_, "convert-interrupt");
    ASSERT_GT(convert.pid, 0);
    convert.end_by(signal);
    int wstatus = 0;
    ASSERT_EQ(waitpid(convert.pid, &wstatus, 0), convert.pid);
    if (sanitizer_takes(signal)) {
      ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
      EXPECT_EQ(WEXITSTATUS(wstatus), 1);
    } else {
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
      EXPECT_EQ(WTERMSIG(wstatus), signal);
    }
    EXPECT_EQ(files_in(convert.dir), std::vector<std::string>{"data.parquet"});
    fs::remove_all(convert.dir);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, ConvertInterruptBy, ::testing::ValuesIn(kEndingSignals),
                         [](const ::testing::TestParamInfo<EndingSignals>& info) { return info.param.name; });

// The clean-up removes the temporary's name only while it gives the file
// the convert made: a file another has renamed over it stays.
TEST_F(ConvertInterrupt, AFileRenamedOverTheTemporaryStays) {
  const ConvertUnderWay convert = start_writing(source_dir_, "convert-replaced");
  ASSERT_GT(convert.pid, 0);
  const std::optional<std::string> temporary = temporary_of(convert.dir, "data.tarnel");
  ASSERT_TRUE(temporary.has_value());
  const std::string theirs = convert.dir + "/theirs";
  std::ofstream(theirs) << "another's file";
  ASSERT_EQ(std::rename(theirs.c_str(), temporary->c_str()), 0) << std::strerror(errno);
  convert.end_by(SIGTERM);
  int wstatus = 0;
  ASSERT_EQ(waitpid(convert.pid, &wstatus, 0), convert.pid);
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
  EXPECT_EQ(WTERMSIG(wstatus), SIGTERM);
  std::ifstream kept(*temporary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "another's file");
  EXPECT_FALSE(fs::exists(convert.dir + "/data.tarnel"));
  fs::remove_all(convert.dir);
}

// Under `nohup` a hang-up ends nothing: the convert goes on writing until
// another signal ends it.
TEST_F(ConvertInterrupt, ASignalItWasStartedToIgnoreStaysIgnored) {
  const ConvertUnderWay convert = start_writing(source_dir_, "convert-ignored", "HUP");
  ASSERT_GT(convert.pid, 0);
  kill(convert.pid, SIGHUP);
  // Pending together, the lower-numbered SIGHUP would be delivered first.
  convert.end_by(SIGTERM);
  int wstatus = 0;
  ASSERT_EQ(waitpid(convert.pid, &wstatus, 0), convert.pid);
  ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
  EXPECT_EQ(WTERMSIG(wstatus), SIGTERM);
  EXPECT_EQ(files_in(convert.dir), std::vector<std::string>{"data.parquet"});
  fs::remove_all(convert.dir);
}

}  // namespace
}  // namespace tarnel::tui::testing

// `tn browse` on a pseudo-terminal of its own, read byte for byte: however
// the program ends while the browser holds the console, the console comes
// back (the normal screen, the cursor, line input and echo) before anything
// else is written.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "browse/browse_file.hpp"
#include "run_tn.hpp"

extern char** environ;

namespace tarnel::tui::browse {
namespace {

constexpr std::string_view kEnterScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveScreen = "\x1b[?1049l";
constexpr std::string_view kShowCursor = "\x1b[?25h";
#ifdef SYS_poll
constexpr long kPollCall = SYS_poll;
#else
constexpr long kPollCall = SYS_ppoll;
#endif

// `tn args` in `dir` with a terminal of 100 by 30 cells, in its usual line
// mode, as standard input, output and error, its environment's `extra`
// entries ("NAME=value") besides the runner's own.
class TnOnTerminal {
 public:
  TnOnTerminal(const std::vector<std::string>& args, const std::string& dir, std::vector<std::string> extra) {
    const struct winsize size {30, 100, 0, 0};
    if (::openpty(&controller_, &terminal_, nullptr, nullptr, &size) != 0) {
      ADD_FAILURE() << "cannot open a terminal";
      return;
    }
    ::fcntl(controller_, F_SETFD, FD_CLOEXEC);
    ::fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    ::fcntl(controller_, F_SETFL, ::fcntl(controller_, F_GETFL) | O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_adddup2(&actions, terminal_, fd);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    const testing::SignalsAtDefault attributes(POSIX_SPAWN_SETSID);
    std::vector<std::string> argv_text{"tn"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (std::string& arg : argv_text) argv.push_back(arg.data());
    argv.push_back(nullptr);
    extra.push_back("TERM=xterm-256color");
    for (std::string& entry : extra) envp.push_back(entry.data());  // first: they win over the runner's
    for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, TN_PROGRAM, &actions, attributes.get(), argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~TnOnTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (terminal_ >= 0) ::close(terminal_);
    if (controller_ >= 0) ::close(controller_);
  }
  TnOnTerminal(const TnOnTerminal&) = delete;
  TnOnTerminal& operator=(const TnOnTerminal&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Reads what the program writes until `text` is among it; false when it
  // is not there within a minute.
  bool wait_for(std::string_view text) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (written_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      pollfd ready{controller_, POLLIN, 0};
      if (::poll(&ready, 1, 50) > 0) read_available();
    }
    return true;
  }

  void type(std::string_view keys) { EXPECT_EQ(::write(controller_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Suspends the terminal's output (as Ctrl-S would), so that the program's
  // next write to it waits, and resumes it.
  void suspend_output() { EXPECT_EQ(::tcflow(terminal_, TCOOFF), 0); }
  void resume_output() { EXPECT_EQ(::tcflow(terminal_, TCOON), 0); }

  // Waits until the program's main thread waits for input (in poll(2)),
  // having drawn all it had to; false when it does not within a minute.
  bool wait_until_idle() const {
    return wait_for_call([](const std::vector<std::string>& call) {
      return call[0] == std::to_string(SYS_ppoll) || call[0] == std::to_string(kPollCall);
    });
  }

  // Waits until the program's main thread waits in a write to standard
  // output; false when it does not within a minute.
  bool wait_until_writing() const {
    return wait_for_call([](const std::vector<std::string>& call) {
      return call.size() > 1 && call[0] == std::to_string(SYS_write) && call[1] == "0x1";
    });
  }

  // Waits for the program's end and returns its wait status, with the mode
  // it left the terminal in in `mode` and all it wrote in `written()`.
  int wait_end(struct termios& mode) {
    int wstatus = 0;
    EXPECT_EQ(::waitpid(pid_, &wstatus, 0), pid_);
    pid_ = -1;
    EXPECT_EQ(::tcgetattr(terminal_, &mode), 0);
    // With the last copy of the terminal closed, reading drains it and then fails.
    ::close(terminal_);
    terminal_ = -1;
    ::fcntl(controller_, F_SETFL, ::fcntl(controller_, F_GETFL) & ~O_NONBLOCK);
    read_available();
    return wstatus;
  }

  const std::string& written() const { return written_; }

 private:
  void read_available() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(controller_, buffer, sizeof buffer);
      if (n > 0) {
        written_.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return;  // nothing more for now, or (EIO) ever
      }
    }
  }

  // The system call the main thread waits in, as /proc shows it (its number,
  // then its arguments in hexadecimal), until `is` holds.
  template <class Is>
  bool wait_for_call(Is is) const {
    const std::string path = "/proc/" + std::to_string(pid_) + "/syscall";
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      std::ifstream in(path);
      std::vector<std::string> call;
      for (std::string word; in >> word;) call.push_back(word);
      if (!call.empty() && is(call)) return true;
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  int controller_ = -1;
  int terminal_ = -1;
  pid_t pid_ = -1;
  std::string written_;
};

class BrowseOnTerminal : public BrowseFile {
 protected:
  // Whether a write to `target` in `dir()` has made its temporary file
  // within a minute.
  static bool wait_for_temporary_of(const std::string& target) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!testing::holds_temporary_of(dir(), target)) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

TEST_F(BrowseOnTerminal, AStopOrAnEndingSignalGivesTheTerminalBackFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> environment;
    const char* keys;    // typed once the browser has the console
    int signal;          // sent then, when not 0
    int exit_status;     // when it ends by exiting
    const char* report;  // written after the console is back
    // What the keys' COPY writes: the signal waits for its temporary file,
    // and neither is left.
    const char* writes;
    // The keys are typed with the terminal's output suspended, and the
    // signal sent once the program waits to write: the keys end the browser,
    // whose first write on the way out is the console's.
    bool while_leaving = false;
  };
  // The report's lines end as on a console that translates line feeds again.
  // With every error a stop, the flat data that cannot be decoded (reached
  // with Enter, Enter) stops the browser.
  const std::string broken = std::filesystem::path(broken_copy("stopped.tarnel")).filename().string();
  const Case cases[] = {
      {"a stop", {"TARNEL_PANIC_ON_ERR=1"}, "\r\r", 0, 101, "\r\nBacktrace:\r\n", nullptr},
      {"SIGTERM", {}, "", SIGTERM, 0, "", nullptr},
      {"SIGUSR1", {}, "", SIGUSR1, 0, "", nullptr},
      // The terminal's hook runs the one it replaced, which removes the
      // temporary files. Tab, Tab: the Query tab; Ctrl-U clears the line;
      // the comment keeps the page's LIMIT off the statement.
      {"SIGTERM while a COPY writes", {},
       "\t\t\x15"
       "COPY (SELECT i FROM range(10000000000) t(i)) TO 'copied.tarnel' (FORMAT tarnel) --\r",
       SIGTERM, 0, "", "copied.tarnel"},
      // While the browser gives the console back, the hook still does.
      {"SIGTERM as the browser ends", {}, "q", SIGTERM, 0, "", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TnOnTerminal tn({"browse", broken}, dir(), c.environment);
    ASSERT_TRUE(tn.started());
    ASSERT_TRUE(tn.wait_for(kEnterScreen)) << tn.written();
    ASSERT_TRUE(tn.wait_for("tarnel.struct")) << tn.written();
    if (c.while_leaving) {
      ASSERT_TRUE(tn.wait_until_idle()) << "the browser did not wait for input within a minute";
      tn.suspend_output();
    }
    tn.type(c.keys);
    if (c.writes != nullptr) {
      ASSERT_TRUE(tn.wait_for("running...")) << tn.written();
      ASSERT_TRUE(wait_for_temporary_of(c.writes)) << "no temporary file within a minute";
    }
    if (c.while_leaving) {
      ASSERT_TRUE(tn.wait_until_writing()) << "the browser did not write within a minute";
    }
    if (c.signal != 0) ::kill(tn.pid(), c.signal);
    if (c.while_leaving) tn.resume_output();
    struct termios mode {};
    const int wstatus = tn.wait_end(mode);
    if (c.signal != 0) {
      ASSERT_TRUE(WIFSIGNALED(wstatus)) << "exit status " << WEXITSTATUS(wstatus);
      EXPECT_EQ(WTERMSIG(wstatus), c.signal);
    } else {
      ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << WTERMSIG(wstatus);
      EXPECT_EQ(WEXITSTATUS(wstatus), c.exit_status) << tn.written();
    }
    EXPECT_NE(mode.c_lflag & ICANON, 0u);
    EXPECT_NE(mode.c_lflag & ECHO, 0u);
    const std::string& written = tn.written();
    const size_t left = written.rfind(kLeaveScreen);
    ASSERT_NE(left, std::string::npos) << written;
    EXPECT_LT(written.rfind(kEnterScreen), left);
    const std::string after = written.substr(left);
    EXPECT_NE(after.find(kShowCursor), std::string::npos) << after;
    EXPECT_NE(after.find(c.report), std::string::npos) << after;
    if (c.writes != nullptr) {
      EXPECT_FALSE(testing::holds_temporary_of(dir(), c.writes));
      EXPECT_FALSE(std::filesystem::exists(dir() + "/" + c.writes));
    }
  }
}

}  // namespace
}  // namespace tarnel::tui::browse

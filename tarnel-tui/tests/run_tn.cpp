#include "run_tn.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tarnel::tui::testing {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

SignalsAtDefault::SignalsAtDefault(short more_flags) {
  posix_spawnattr_init(&attributes_);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes_, &all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | more_flags));
}

SignalsAtDefault::~SignalsAtDefault() { posix_spawnattr_destroy(&attributes_); }

std::string make_scratch_dir(const std::string& label) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TARNEL_TEST_TMPDIR");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
  auto dir = root / ("tn-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

namespace {

// Standard error goes to the file `err` or, when `terminal_fd` is open, to
// that terminal.
TnRun spawn_tn(const std::vector<std::string>& args, const std::string& working_dir, int terminal_fd,
               const std::function<std::string()>& read_terminal, const std::string& limits = "") {
  auto capture_dir = std::filesystem::path(make_scratch_dir("capture"));
  auto out_path = capture_dir / "out", err_path = capture_dir / "err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (terminal_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, terminal_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());

  // Limits are set by a shell that then becomes the program.
  const char* program = limits.empty() ? TN_PROGRAM : "/bin/sh";
  std::vector<std::string> argv_text{"tn"};
  if (!limits.empty()) argv_text = {"sh", "-c", "ulimit " + limits + " && exec \"$0\" \"$@\"", TN_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + program);

  TnRun run;
  if (terminal_fd >= 0) {
    ::close(terminal_fd);  // the child holds the only copy: its exit ends the reads
    run.err = read_terminal();
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  run.out = slurp(out_path);
  if (terminal_fd < 0) run.err = slurp(err_path);
  std::filesystem::remove_all(capture_dir);
  return run;
}

}  // namespace

TnRun run_tn(const std::vector<std::string>& args, const std::string& working_dir) {
  return spawn_tn(args, working_dir, -1, {});
}

TnRun run_tn_limited(const std::string& limits, const std::vector<std::string>& args,
                     const std::string& working_dir) {
  return spawn_tn(args, working_dir, -1, {}, limits);
}

TnRun run_tn_with_terminal_stderr(const std::vector<std::string>& args, const std::string& working_dir) {
  int controller = -1, terminal = -1;
  struct termios raw {};
  cfmakeraw(&raw);
  if (::openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0) throw std::runtime_error("cannot open a terminal");
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);  // the child gets its copy as standard error only
  // Read while the child runs, so a full terminal buffer never stalls it.
  TnRun run = spawn_tn(args, working_dir, terminal, [controller] {
    std::string text;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(controller, buffer, sizeof buffer);
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        return text;  // EIO once the child has closed the terminal
      }
    }
  });
  ::close(controller);
  return run;
}

}  // namespace tarnel::tui::testing

/*
 * Starts the built program as a child process and returns its status, standard output and standard
 * error, with helpers for scratch directories and for finding tools. The run functions differ only
 * in the Spawn they fill in; spawn_tn does the work for them all. It redirects the streams, starts
 * the program directly or through a shell, runs an optional callback while the child lives, then
 * waits and reads the captured files. A stream sent to a pipe or terminal has no file, so the
 * callback must read it before the wait.
 */
#include "run_tn.hpp"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

// POSIX leaves this declaration to the program. Passing it on gives the child the test runner's
// environment.
extern char** environ;

namespace tarnel::tui::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What `fd` yields, up to `most` bytes, until its end or an error.
std::string read_up_to(int fd, size_t most) {
  std::string text;
  char buffer[4096];
  while (text.size() < most) {
    // Never asks for more than is still wanted: with `most` at 5000, the first read asks for 4096
    // bytes and, if that is filled, the next for 904.
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, most - text.size()));
    if (n > 0) {
      text.append(buffer, static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // End of input and errors end alike, and the text read so far is kept. A terminal whose
      // other side has closed ends here with EIO.
      break;
    }
  }
  return text;
}

}  // namespace

// Ignored signals and the signal mask survive an exec, so the child would otherwise inherit the
// runner's.
SignalsAtDefault::SignalsAtDefault(short more_flags) {
  posix_spawnattr_init(&attributes_);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes_, &all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  // The two sets above take effect only with these flags; `more_flags` adds the caller's own.
  posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | more_flags));
}

SignalsAtDefault::~SignalsAtDefault() { posix_spawnattr_destroy(&attributes_); }

// The process id keeps test programs running side by side apart, the counter the calls within one,
// as in "tn-capture-4711-0". The caller removes the directory.
std::string make_scratch_dir(const std::string& label) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("TARNEL_TEST_TMPDIR");
  std::filesystem::path root = base ? base : std::filesystem::temp_directory_path().string();
  auto dir = root / ("tn-" + label + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  // An earlier process with the same id may have left one behind.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string();
}

std::optional<std::string> temporary_of(const std::string& dir, const std::string& target) {
  // For the target "data.tarnel" the prefix is ".data.tarnel.tmp-"; whatever follows it is not
  // checked.
  const std::string prefix = "." + target + ".tmp-";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(prefix)) return entry.path().string();
  return std::nullopt;
}

bool holds_temporary_of(const std::string& dir, const std::string& target) {
  return temporary_of(dir, target).has_value();
}

namespace {

// How a run is started besides its arguments and directory.
struct Spawn {
  std::string shell_setup;  // run by a shell that then becomes the program; empty: none
  // The program's own argument, where no shell starts it.
  std::string program_path = "tn";
  // Once the child has started, spawn_tn closes the parent's copy of this descriptor and of the
  // next; callers must not close them again.
  int stdout_fd = -1;       // standard output when open, else a file read into `out`
  int stderr_fd = -1;       // standard error when open, else a file read into `err`
  // Runs once the program has started (and the parent's copies of the
  // descriptors above are closed), before it is waited for.
  std::function<void(TnRun&, pid_t)> while_running;
};

TnRun spawn_tn(const std::vector<std::string>& args, const std::string& working_dir, const Spawn& how) {
  // A directory of its own, so that the captured files do not turn up among those a test lists in
  // its working directory.
  auto capture_dir = std::filesystem::path(make_scratch_dir("capture"));
  auto out_path = capture_dir / "out", err_path = capture_dir / "err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Reading standard input meets its end at once instead of waiting on the runner's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (how.stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, how.stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  if (how.stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, how.stderr_fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  // File actions run in order: the captures are opened before the directory changes, so a relative
  // path to them means the same to the child as to this process.
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // SIGPIPE (and every other signal) at its default, as a shell leaves it,
  // whatever the runner ignores.
  const SignalsAtDefault attributes;

  const bool in_shell = !how.shell_setup.empty();
  const char* program = in_shell ? "/bin/sh" : TN_PROGRAM;
  std::vector<std::string> argv_text{how.program_path};
  // The shell takes the word after its script as $0 and the rest as "$@", so arguments with
  // blanks, such as SQL, stay whole. exec keeps the process id, which makes the pid and the status
  // below the program's own. If the setup fails, the program is not started.
  if (in_shell) argv_text = {"sh", "-c", how.shell_setup + " && exec \"$0\" \"$@\"", TN_PROGRAM};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers reach into argv_text, which must not change until the spawn is done.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, program, &actions, attributes.get(), argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(std::string("cannot start ") + program);

  TnRun run;
  // The child holds the only copies: its exit ends the parent's reads.
  if (how.stdout_fd >= 0) ::close(how.stdout_fd);
  if (how.stderr_fd >= 0) ::close(how.stderr_fd);
  // Has to come before the wait: a child blocked on a full pipe would never exit, and waitpid
  // would never return.
  if (how.while_running) how.while_running(run, pid);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  // A death by signal is counted as shells do: SIGABRT, 6, becomes 134.
  run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  if (how.stdout_fd < 0) run.out = slurp(out_path);
  if (how.stderr_fd < 0) run.err = slurp(err_path);
  std::filesystem::remove_all(capture_dir);
  return run;
}

}  // namespace

TnRun run_tn(const std::vector<std::string>& args, const std::string& working_dir) {
  return spawn_tn(args, working_dir, {});
}

// Changes only argv[0]; the executable started is still TN_PROGRAM.
TnRun run_tn_as(const std::string& program_path, const std::vector<std::string>& args) {
  Spawn how;
  how.program_path = program_path;
  return spawn_tn(args, "", how);
}

TnRun run_tn_beside(const std::vector<std::string>& args, const std::string& working_dir,
                    const std::function<void(pid_t)>& while_running) {
  Spawn how;
  how.while_running = [&](TnRun&, pid_t pid) { while_running(pid); };
  return spawn_tn(args, working_dir, how);
}

// The shell sets the limit on itself and the program inherits it through exec, so "-v 250000"
// leaves the test process unlimited.
TnRun run_tn_limited(const std::string& limits, const std::vector<std::string>& args,
                     const std::string& working_dir) {
  return run_tn_in_shell("ulimit " + limits, args, working_dir);
}

TnRun run_tn_in_shell(const std::string& setup, const std::vector<std::string>& args, const std::string& working_dir) {
  Spawn how;
  how.shell_setup = setup;
  return spawn_tn(args, working_dir, how);
}

TnRun run_tn_in_shell_beside(const std::string& setup, const std::vector<std::string>& args,
                             const std::string& working_dir, const std::function<void(pid_t)>& while_running) {
  Spawn how;
  how.shell_setup = setup;
  how.while_running = [&](TnRun&, pid_t pid) { while_running(pid); };
  return spawn_tn(args, working_dir, how);
}

// Looks through PATH without starting anything. Empty entries are skipped, and an unset PATH finds
// nothing.
bool installed(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

bool strace_installed() { return installed("strace"); }

// A setup that execs on its own, so the exec spawn_tn appends is not reached. An existing
// ASAN_OPTIONS is kept and extended after a colon; leak detection is off because LeakSanitizer
// does not work under ptrace.
std::string under_strace(const std::string& options) {
  return "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" exec strace -f --seccomp-bpf " + options +
         " \"$0\" \"$@\"";
}

TnRun run_tn_into_pipe(const std::string& setup, size_t bytes_read, const std::vector<std::string>& args,
                       const std::string& working_dir) {
  int ends[2];
  // Close-on-exec keeps the read end out of the child; holding it, the child would never see its
  // pipe broken.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  const int reader = ends[0];
  Spawn how;
  how.shell_setup = setup;
  how.stdout_fd = ends[1];
  how.while_running = [&](TnRun& started, pid_t) {
    // Reads at most `bytes_read` bytes, then closes the read end, so later writes by the child
    // meet a broken pipe. With 0 nothing is read.
    started.out = read_up_to(reader, bytes_read);
    ::close(reader);
  };
  return spawn_tn(args, working_dir, how);
}

TnRun run_tn_with_terminal_stderr(const std::vector<std::string>& args, const std::string& working_dir) {
  int controller = -1, terminal = -1;
  struct termios raw {};
  // Raw mode turns off output processing, so a newline arrives as written and not as "\r\n".
  cfmakeraw(&raw);
  if (::openpty(&controller, &terminal, nullptr, &raw, nullptr) != 0) throw std::runtime_error("cannot open a terminal");
  ::fcntl(controller, F_SETFD, FD_CLOEXEC);
  ::fcntl(terminal, F_SETFD, FD_CLOEXEC);  // the child gets its copy as standard error only
  // Read while the child runs, so a full terminal buffer never stalls it;
  // EIO once the child has closed the terminal.
  Spawn how;
  how.stderr_fd = terminal;
  how.while_running = [controller](TnRun& started, pid_t) { started.err = read_up_to(controller, SIZE_MAX); };
  TnRun run = spawn_tn(args, working_dir, how);
  ::close(controller);
  return run;
}

}  // namespace tarnel::tui::testing

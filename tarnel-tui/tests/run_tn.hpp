#pragma once
// Runs the built `tn` (as "tn", so usage lines are stable) and captures what
// it writes and how it ends.

#include <spawn.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarnel::tui::testing {

struct TnRun {
  std::string out;
  std::string err;
  int status = -1;
};

TnRun run_tn(const std::vector<std::string>& args, const std::string& working_dir = "");

// As `run_tn`, with `program_path` as the program's own path in its
// arguments, the one usage lines name.
TnRun run_tn_as(const std::string& program_path, const std::vector<std::string>& args);

// As `run_tn`, calling `while_running` with the program's process id once it
// has started, before it is waited for: to run another beside it, to feed
// it, or to end it.
TnRun run_tn_beside(const std::vector<std::string>& args, const std::string& working_dir,
                    const std::function<void(pid_t)>& while_running);

// AddressSanitizer reserves terabytes of shadow memory: a program built with
// it cannot start under a limit on its address space.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimitsWork = false;
#else
inline constexpr bool kAddressSpaceLimitsWork = true;
#endif

// In the sanitizers' build a fault signal goes on, once `tn` has removed its
// temporary files, to the sanitizer, which reports it and exits with status 1
// instead of ending by the signal.
inline bool sanitizer_takes(int signal) {
#if defined(__SANITIZE_ADDRESS__)
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGFPE;
#else
  (void)signal;
  return false;
#endif
}

// As `run_tn`, under the shell's `ulimit` with `limits` (e.g. "-v 190000").
TnRun run_tn_limited(const std::string& limits, const std::vector<std::string>& args,
                     const std::string& working_dir = "");

// As `run_tn`, started by a shell that first runs `setup` ("ulimit -f 1",
// "exec >/dev/full", "exec >&-", "trap '' PIPE").
TnRun run_tn_in_shell(const std::string& setup, const std::vector<std::string>& args,
                      const std::string& working_dir = "");

// As `run_tn_beside`, started by a shell that first runs `setup`, which then
// becomes the program (the process id is the program's).
TnRun run_tn_in_shell_beside(const std::string& setup, const std::vector<std::string>& args,
                             const std::string& working_dir, const std::function<void(pid_t)>& while_running);

// As `run_tn_in_shell`, with standard output a pipe of which the test reads
// `bytes_read` bytes into `out` and then closes its end: 0 for a reader gone
// before the program writes, 1 for `| head -c1`.
TnRun run_tn_into_pipe(const std::string& setup, size_t bytes_read, const std::vector<std::string>& args,
                       const std::string& working_dir = "");

// Whether `program` is on the PATH.
bool installed(const std::string& program);

// Whether strace is on the PATH (scripts/setup.sh installs it).
bool strace_installed();

// The shell setup of `run_tn_in_shell` that runs the program under
// `strace -f --seccomp-bpf <options>`; the leak checker of the sanitizers'
// build cannot run under it. A run whose standard error starts with
// "strace: " could not be traced.
std::string under_strace(const std::string& options);

// As `run_tn`, with standard error a terminal (raw: no line-feed translation)
// whose output lands in `err`.
TnRun run_tn_with_terminal_stderr(const std::vector<std::string>& args, const std::string& working_dir = "");

// Spawn attributes that start a child with every signal at its default
// action and none blocked, whatever the test runner inherited, and with
// `more_flags` (POSIX_SPAWN_SETSID, say).
class SignalsAtDefault {
 public:
  explicit SignalsAtDefault(short more_flags = 0);
  ~SignalsAtDefault();
  SignalsAtDefault(const SignalsAtDefault&) = delete;
  SignalsAtDefault& operator=(const SignalsAtDefault&) = delete;
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// A fresh directory for one test's files, removed by the caller.
std::string make_scratch_dir(const std::string& label);

// The path of a temporary file of a write to `dir`'s file `target`, if
// `dir` holds one; and whether it does.
std::optional<std::string> temporary_of(const std::string& dir, const std::string& target);
bool holds_temporary_of(const std::string& dir, const std::string& target);

}  // namespace tarnel::tui::testing

#include "browse/term/terminal.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "browse/term/diff_writer.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::tui::browse {
namespace {

// Shared with the signal handlers and the stop hook, so plain globals of
// trivial types.
struct termios g_saved_mode;
std::atomic<bool> g_active{false};
int g_resize_pipe[2] = {-1, -1};
StopHook g_previous_stop_hook = nullptr;
struct sigaction g_previous_winch;

constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?1049l";
constexpr char kShowCursor[] = "\x1b[?25h";

// Async-signal-safe, allocating nothing: only write and tcsetattr. The
// console counts as ours until it is back, so that a stop or a signal that
// comes while the destructor gives it back gives it back again.
void restore_console() {
  if (!g_active) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_mode);
  ssize_t unused = write(STDOUT_FILENO, kLeaveScreen, sizeof(kLeaveScreen) - 1);
  unused = write(STDOUT_FILENO, kShowCursor, sizeof(kShowCursor) - 1);
  (void)unused;
  g_active = false;
}

void report_to_stderr(const char* what, const std::string& cause) {
  const std::string line = std::string(what) + cause + "\n";
  ssize_t unused = write(STDERR_FILENO, line.data(), line.size());
  (void)unused;
}

// A stop or an ending signal while the console is ours: the console comes
// back first, so that the report lands on the normal screen, then what the
// hook did before (removing temporary files).
void restore_console_then_previous_hook() {
  restore_console();
  if (g_previous_stop_hook != nullptr) g_previous_stop_hook();
}

void on_resize(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t unused = write(g_resize_pipe[1], &byte, 1);
  (void)unused;
  errno = saved;
}

TarnelError init_error(const std::string& cause) {
  return TarnelError::io_message("failed to initialize terminal: " + cause);
}

}  // namespace

TarnelResult<void> write_stdout(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return TarnelError::io_message(std::string("failed to write to the terminal: ") + std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

namespace {

// The normal way out, which can say what went wrong; the result of the
// command stays as it was.
void restore_console_reporting() {
  if (!g_active) return;
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_mode) != 0) {
    report_to_stderr("Failed to restore terminal: ", std::strerror(errno));
  }
  if (auto left = write_stdout(kLeaveScreen); !left.ok()) {
    report_to_stderr("Failed to restore terminal: ", left.error().to_string());
  }
  if (auto shown = write_stdout(kShowCursor); !shown.ok()) {
    report_to_stderr("Failed to show the cursor: ", shown.error().to_string());
  }
  g_active = false;
}

}  // namespace

TarnelResult<std::unique_ptr<Terminal>> Terminal::open() {
  if (g_active) return init_error("the terminal is already in use");
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return init_error("standard input and output must be a terminal");
  if (tcgetattr(STDIN_FILENO, &g_saved_mode) != 0) return init_error(std::strerror(errno));
  if (g_resize_pipe[0] < 0) {
    if (pipe(g_resize_pipe) != 0) return init_error(std::strerror(errno));
    for (int fd : g_resize_pipe) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  struct termios raw = g_saved_mode;
  // No line editing, echo, signal keys, flow control or CR translation.
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_cflag |= CS8;
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  g_active = true;
  g_previous_stop_hook = set_stop_hook(restore_console_then_previous_hook);
  struct sigaction winch {};
  winch.sa_handler = on_resize;
  sigemptyset(&winch.sa_mask);
  winch.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &winch, &g_previous_winch);

  std::unique_ptr<Terminal> terminal(new Terminal());
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) return init_error(std::strerror(errno));
  if (auto written = write_stdout(kEnter); !written.ok()) return init_error(written.error().to_string());
  return terminal;
}

Terminal::~Terminal() {
  // The console first, with the hook still in place: a stop or an ending
  // signal until it is back gives it back too.
  restore_console_reporting();
  set_stop_hook(g_previous_stop_hook);
  sigaction(SIGWINCH, &g_previous_winch, nullptr);
}

Rect Terminal::size() const {
  struct winsize ws {};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return {0, 0, 80, 24};
  return {0, 0, ws.ws_col, ws.ws_row};
}

int Terminal::resize_fd() const { return g_resize_pipe[0]; }

TarnelResult<void> Terminal::draw(const CellBuffer& frame) {
  std::string bytes = diff_frames(previous_, frame);
  TN_TRY(write_stdout(bytes));
  previous_ = frame;
  return {};
}

}  // namespace tarnel::tui::browse

// `tn browse` in a real terminal: tmux runs it, keys go in with send-keys and
// the screen comes back with capture-pane.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "browse/browse_file.hpp"
#include "browse/term/cell_buffer.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::browse {
namespace {

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string run_shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> chunk{};
  size_t n = 0;
  while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), n);
  pclose(pipe);
  return out;
}

class BrowseInTmux : public BrowseFile {
 protected:
  void SetUp() override {
    BrowseFile::SetUp();
    if (system("command -v tmux >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed";
    socket_ = "tn-browse-test-" + std::to_string(getpid());
  }
  void TearDown() override {
    if (!socket_.empty()) run_shell(tmux("kill-server") + " 2>/dev/null");
  }

  std::string tmux(const std::string& args) const { return "tmux -L " + socket_ + " -f /dev/null " + args; }

  void start(const std::string& file) {
    // A sanitizer's report goes to a file of its own: on the screen it would
    // be cut to the pane, and a failure shows it whole.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asan_options = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "log_path=" +
                                     dir() + "/" + kSanitizerLog;
    const std::string inner = "cd " + shell_quote(dir()) + " && TERM=xterm-256color ASAN_OPTIONS=" +
                              shell_quote(asan_options) + " " + shell_quote(TN_PROGRAM) + " browse " +
                              shell_quote(file) + "; echo EXIT=$?; exec cat";
    run_shell(tmux("new-session -d -x 100 -y 30 " + shell_quote(inner)));
  }
  void keys(const std::string& args) { run_shell(tmux("send-keys -t 0 " + args)); }
  std::string screen(bool with_styles = false) {
    return run_shell(tmux(std::string("capture-pane -p ") + (with_styles ? "-e " : "") + "-t 0"));
  }
  std::string pane_flag(const std::string& format) {
    return run_shell(tmux("display-message -p -t 0 " + shell_quote(format)));
  }
  // The screen once it shows `text`; the last screen when it never does.
  std::string wait_for(const std::string& text) {
    std::string now;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      now = screen();
      if (now.find(text) != std::string::npos) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "never saw \"" << text << "\" on:\n" << now << sanitizer_reports();
    return now;
  }
  // Esc, once the browser has taken it alone: a lone Esc counts only after
  // the input has been quiet for a moment, and a key sent before the browser
  // read it would join it as that key with Alt held. Esc moves the focus,
  // which restyles the query line's box (the results beside it may change
  // meanwhile on their own).
  void escape() {
    const std::string before = sql_box();
    keys("Escape");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < give_up) {
      if (sql_box() != before) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ADD_FAILURE() << "Esc never moved the focus on:\n" << before << sanitizer_reports();
  }
  // The styled lines of the query line's box: its title's line and the two below.
  std::string sql_box() {
    const std::string styled = screen(true);
    const size_t title = styled.find("SQL Query");
    if (title == std::string::npos) return styled;
    size_t start = styled.rfind('\n', title);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = start;
    for (int line = 0; line < 3 && end != std::string::npos; ++line) end = styled.find('\n', end + 1);
    return styled.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

  static constexpr const char* kSanitizerLog = "tn-sanitizer";

  // Whatever a sanitizer reported of the runs so far.
  static std::string sanitizer_reports() {
    std::string reports;
    for (const auto& entry : std::filesystem::directory_iterator(dir())) {
      if (!entry.path().filename().string().starts_with(kSanitizerLog)) continue;
      std::ifstream in(entry.path());
      reports += "\n" + entry.path().filename().string() + ":\n" +
                 std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return reports;
  }

  std::string socket_;
};

TEST_F(BrowseInTmux, WalksTheTabsRunsAQueryAndRestoresTheTerminal) {
  start("data.tarnel");
  std::string shown = wait_for("Kind: tarnel.struct");
  EXPECT_NE(shown.find("╭Tarnel Browser"), std::string::npos) << shown;
  EXPECT_EQ(pane_flag("#{alternate_on}"), "1\n");

  keys("Down Enter");
  wait_for("Kind: tarnel.zoned");
  keys("Left Tab");
  shown = wait_for("Byte gap:");
  EXPECT_NE(shown.find("┌name"), std::string::npos) << shown;

  keys("Tab Enter");
  shown = wait_for("Results (100000 rows, page 1/5000)");
  EXPECT_NE(shown.find("SELECT * FROM data LIMIT 20 OFFSET 0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("name_18"), std::string::npos) << shown;
  keys("]");
  shown = wait_for("page 2/5000");
  EXPECT_NE(shown.find("name_38"), std::string::npos) << shown;

  // The frame's border in its 24-bit colour; the current tab's title dark
  // on that colour.
  const std::string styled = screen(true);
  EXPECT_NE(styled.find("38;2;89;113;253"), std::string::npos) << styled;
  EXPECT_NE(styled.find("38;2;16;16;16"), std::string::npos) << styled;
  EXPECT_NE(styled.find("48;2;89;113;253"), std::string::npos) << styled;

  // A query that would run for hours goes on while another tab is shown,
  // and quitting later does not wait for it.
  escape();
  keys("C-u");
  keys("-l " + shell_quote("SELECT sum(a.id + b.id + c.id) FROM data a, data b, data c"));
  keys("Enter");
  wait_for("Results (running...)");
  keys("Tab");
  wait_for("Kind: tarnel.struct");
  keys("Tab Tab");
  wait_for("Results (running...)");
  keys("Tab");  // back to the File Layout tab, where q quits
  wait_for("Kind: tarnel.struct");

  run_shell(tmux("resize-window -t 0 -x 70 -y 20"));
  shown = wait_for("╭Tarnel Browser───");
  wait_for("─╮\n│ File Layout");
  const std::string now = screen();
  const std::string first_line = now.substr(0, now.find('\n'));
  EXPECT_EQ(display_width(first_line), 70u) << first_line;

  keys("q");
  shown = wait_for("EXIT=0");
  EXPECT_EQ(pane_flag("#{alternate_on}"), "0\n");
  EXPECT_EQ(pane_flag("#{cursor_flag}"), "1\n");
}

// Counts of pairs that take the engine a moment: long enough to be running
// when the next keys arrive.
std::string slow_count(int below) {
  return "SELECT count(*) AS n FROM data a, data b WHERE (a.id + b.id) % 3 = 0 AND a.id < " + std::to_string(below);
}

TEST_F(BrowseInTmux, EachTabKeepsItsStateAndAQueryOutlivesLeavingItsTabOrEditingItsLine) {
  start("data.tarnel");
  wait_for("Kind: tarnel.struct");
  keys("Down Enter");
  wait_for("Kind: tarnel.zoned");

  keys("Tab Tab");
  wait_for("SQL Query");
  keys("C-u");
  keys("-l " + shell_quote(slow_count(5000)));
  keys("Enter");
  wait_for("Results (running...)");
  // Away to the File Layout tab, which is where it was left, and back.
  keys("Tab");
  std::string shown = wait_for("Kind: tarnel.zoned");
  keys("Tab Tab");
  shown = wait_for("Results (1 rows, page 1/1)");
  EXPECT_NE(shown.find("166666667"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("interrupted"), std::string::npos) << shown;

  // Editing the line while the next query runs leaves that query running.
  escape();
  keys("C-u");
  keys("-l " + shell_quote(slow_count(3000)));
  keys("Enter");
  wait_for("Results (running...)");
  escape();
  keys("Home");
  keys("-l " + shell_quote("/*e*/"));
  shown = wait_for("100000000");
  EXPECT_NE(shown.find("Results (1 rows, page 1/1)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("/*e*/SELECT"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("interrupted"), std::string::npos) << shown;

  // Keys that arrive together act one frame at a time: End brings the
  // selection to the last child when the list is drawn, and Enter enters it.
  keys("Tab");
  wait_for("Kind: tarnel.zoned");
  keys("Left");
  wait_for("Children: 3");
  keys("End Enter");
  shown = wait_for("Schema: {a=i64?, b=i64?}");
  EXPECT_EQ(shown.find("Failed"), std::string::npos) << shown;

  keys("q");
  wait_for("EXIT=0");
}

TEST_F(BrowseInTmux, AnEndingSignalRestoresTheTerminal) {
  struct SignalCase {
    const char* name;
    int number;
  };
  const SignalCase cases[] = {
      {"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"SEGV", SIGSEGV}, {"USR1", SIGUSR1}, {"PIPE", SIGPIPE}};
  const std::string base = socket_;
  for (const SignalCase& c : cases) {
    // The shell's status: 128 + the signal's number, or the sanitizer's.
    const std::string exit_text = "EXIT=" + std::to_string(testing::sanitizer_takes(c.number) ? 1 : 128 + c.number);
    // A server of its own per case: a new session on a server that is
    // still shutting down may not start.
    socket_ = base + "-" + c.name;
    start("data.tarnel");
    wait_for("Kind: tarnel.struct");
    // The pane runs a shell whose one child is tn.
    const std::string shell_pid = pane_flag("#{pane_pid}");
    const std::string pid = run_shell("pgrep -P " + shell_pid.substr(0, shell_pid.find('\n')));
    ASSERT_FALSE(pid.empty()) << c.name;
    run_shell(std::string("kill -") + c.name + " " + pid);
    wait_for(exit_text);
    EXPECT_EQ(pane_flag("#{alternate_on}"), "0\n") << c.name;
    EXPECT_EQ(pane_flag("#{cursor_flag}"), "1\n") << c.name;
    run_shell(tmux("kill-server") + " 2>/dev/null");
  }
}

// A flat layout that cannot be loaded ends the browser: the terminal comes
// back first, then the command fails with the load's error.
TEST_F(BrowseInTmux, AFlatLayoutThatCannotBeLoadedEndsTheCommandWithItsError) {
  start(std::filesystem::path(broken_copy("broken.tarnel")).filename().string());
  wait_for("Kind: tarnel.struct");
  keys("Enter Enter");
  const std::string shown = wait_for("EXIT=1");
  EXPECT_NE(shown.find("Error: Failed to read flat array:"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Tarnel Browser"), std::string::npos) << shown;
  EXPECT_EQ(pane_flag("#{alternate_on}"), "0\n");
  EXPECT_EQ(pane_flag("#{cursor_flag}"), "1\n");
}

TEST_F(BrowseFile, MissingOrForeignFilesFailBeforeTheTerminal) {
  const testing::TnRun missing = testing::run_tn({"browse", dir() + "/nope.tarnel"});
  EXPECT_EQ(missing.status, 2) << missing.err;
  {
    std::ofstream(dir() + "/junk.tarnel") << "this is not a tarnel file at all, not even close";
  }
  const testing::TnRun foreign = testing::run_tn({"browse", dir() + "/junk.tarnel"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_EQ(foreign.err.rfind("Error: ", 0), 0u) << foreign.err;
  EXPECT_EQ(foreign.out.find("\x1b[?1049h"), std::string::npos);
}

TEST_F(BrowseFile, WithoutATerminalItSaysWhyOnce) {
  const testing::TnRun run = testing::run_tn({"browse", path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Io: failed to initialize terminal: standard input and output must be a terminal\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace tarnel::tui::browse

// Program stops and the TARNEL_PANIC_ON_ERR / TARNEL_BACKTRACE switches. The
// switches are read once per process, so each case runs in a fresh child.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <span>
#include <cstdlib>

#include "tarnel/error/error.hpp"
#include "tarnel/error/stop_report.hpp"

namespace tarnel {
namespace {

// Clears both switches around each test, so a value set by one does not reach the next. The
// "threadsafe" style starts the test program anew for each death test; the child runs SetUp and
// the test body again up to its own statement, so a setenv must come before the EXPECT_EXIT that
// depends on it.
class Stops : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    unsetenv("TARNEL_PANIC_ON_ERR");
    unsetenv("TARNEL_BACKTRACE");
  }
  void TearDown() override {
    unsetenv("TARNEL_PANIC_ON_ERR");
    unsetenv("TARNEL_BACKTRACE");
  }
};

TEST_F(Stops, ExpectOnAbsentValueReportsAssertion) {
  // The pattern is anchored at both ends, so it covers all that the child writes to standard
  // error, with the closing newline.
  EXPECT_EXIT(tarnel_expect(std::optional<int>(), "empty"), ::testing::ExitedWithCode(101),
              "^Assertion failed error: empty\n$");
}

TEST_F(Stops, ExpectOnErrorReportsMessageAndError) {
  EXPECT_EXIT(tarnel_expect(TarnelResult<int>(TarnelError::other("N")), "M"), ::testing::ExitedWithCode(101),
              "^M:\n  Other error: N\n$");
}

TEST_F(Stops, AssertReportsItsFixedText) {
  int index = 3, len = 2;
  // The report shows the text passed in, not the condition as compiled: "index < self.len"
  // although the code compares with len.
  EXPECT_EXIT(TN_ASSERT(index < len, "index < self.len"), ::testing::ExitedWithCode(101),
              "^assertion failed: index < self.len\n$");
}

// With backtraces on, a stop whose report is its own text shows the stack
// after it; one that reports an error shows the error's own block instead.
TEST_F(Stops, WithBacktracesAStopShowsItsStack) {
  setenv("TARNEL_BACKTRACE", "1", 1);
  EXPECT_EXIT(tarnel_stop("memory allocation of 64 bytes failed"), ::testing::ExitedWithCode(101),
              "^memory allocation of 64 bytes failed\n\nStack backtrace:\n.*[^ ]");
  EXPECT_EXIT(TN_ASSERT(false, "never"), ::testing::ExitedWithCode(101), "^assertion failed: never\n\nStack backtrace:\n");
  EXPECT_EXIT(tarnel_panic(TarnelError::other("y")), ::testing::ExitedWithCode(101), "^Other error: y\nBacktrace:\n");
}

TEST_F(Stops, CancelledJoinIsAnErrorButAPanickedOneStopsAgain) {
  TarnelError cancelled = TarnelError::from_join(JoinError{7, "", false});
  EXPECT_EQ(cancelled.kind(), ErrorKind::Join);
  // The task's message is reported as it stands, with no prefix for the join, and the call does
  // not return.
  EXPECT_EXIT((void)TarnelError::from_join(JoinError{7, "Other error: inside task", true}),
              ::testing::ExitedWithCode(101), "^Other error: inside task\n$");
}

// Writes each escape character as "<ESC>".
std::size_t escapes_named(std::string_view report, std::size_t& pos, std::span<char> out) noexcept {
  std::size_t written = 0;
  for (; pos < report.size(); ++pos) {
    const std::string_view piece = report[pos] == '\x1b' ? std::string_view("<ESC>") : report.substr(pos, 1);
    // A piece is written whole or not at all. With 4 bytes left, the 5 of "<ESC>" do not fit: the
    // loop ends with pos still on the escape character, so a next call can begin there.
    if (out.size() - written < piece.size()) break;
    std::copy(piece.begin(), piece.end(), out.begin() + static_cast<std::ptrdiff_t>(written));
    written += piece.size();
  }
  return written;
}

TEST_F(Stops, ReportPassesTheFilterSetForIt) {
  EXPECT_EXIT(
      {
        set_stop_report_writer(escapes_named);
        tarnel_stop("quoted \x1b[2J");
      },
      ::testing::ExitedWithCode(101), "^quoted <ESC>\\[2J\n$");
}

void make_errors_and_exit() {
  (void)TarnelError::other("first");
  // Reached only if making the error did not stop the program, so exit code 0 means the switch was
  // off.
  std::exit(0);
}

struct SwitchCase {
  const char* value;
  bool stops;
};

TEST_F(Stops, PanicOnErrIsOnOnlyForExactlyOne) {
  // "1 " and "11" show that the value is neither trimmed nor matched by its beginning.
  const SwitchCase cases[] = {{"0", false}, {"true", false}, {"1 ", false}, {"11", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    setenv("TARNEL_PANIC_ON_ERR", c.value, 1);
    if (c.stops) {
      // This stop shows the bare message, "first" and not "Other error: first", then the backtrace
      // block, which says so when capturing is off.
      EXPECT_EXIT(make_errors_and_exit(), ::testing::ExitedWithCode(101), "^first\nBacktrace:\ndisabled backtrace\n$");
    } else {
      // The empty pattern matches whatever was written; the exit code alone decides.
      EXPECT_EXIT(make_errors_and_exit(), ::testing::ExitedWithCode(0), "");
    }
  }
}

void make_unmessaged_errors_then_context() {
  (void)TarnelError::out_of_bounds(1, 0, 0);
  (void)TarnelError::from_io(2);
  // Neither making this error nor sharing it stops, as no message was given yet.
  TarnelError shared = TarnelError::from_shared(SharedError(TarnelError::from_try_from_int()));
  // Marks that the calls above all came back, so the stop can only come from the context's message
  // below.
  std::fputs("returned\n", stderr);
  (void)std::move(shared).with_context("ctx");
  std::exit(0);
}

TEST_F(Stops, PanicOnErrStopsAtMessagesOnly) {
  setenv("TARNEL_PANIC_ON_ERR", "1", 1);
  EXPECT_EXIT(make_unmessaged_errors_then_context(), ::testing::ExitedWithCode(101),
              "^returned\nctx\nBacktrace:\n");
}

void print_with_backtrace_and_exit() {
  TarnelError plain = TarnelError::other("x");
  TarnelError wrapped = TarnelError::other("y").with_context("ctx");
  std::string p = plain.to_string(), w = wrapped.to_string();
  // rfind with position 0 tests for a prefix; the stack that follows differs from run to run and
  // is not compared.
  bool plain_ok = p.rfind("Other error: x\nBacktrace:\n", 0) == 0;
  // The inner text carries the block, and the context adds it once more.
  size_t first = w.find("Backtrace:"), second = w.find("Backtrace:", first + 1);
  // The second block must exist as well. With no block at all, first is npos, first + 1 wraps to
  // 0, and second is npos again, so the check still fails.
  bool wrapped_ok = w.rfind("ctx:\n  Other error: y\nBacktrace:\n", 0) == 0 && second != std::string::npos;
  // The child reports its findings through the exit code: 0 when both texts are right, else 1.
  std::exit(plain_ok && wrapped_ok ? 0 : 1);
}

TEST_F(Stops, CapturedBacktracesAreShownOncePerLevel) {
  setenv("TARNEL_BACKTRACE", "1", 1);
  EXPECT_EXIT(print_with_backtrace_and_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnel

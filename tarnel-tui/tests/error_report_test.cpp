// The text of a failed command's report: message, causes and backtrace.
#include <gtest/gtest.h>

#include <memory>

#include "tarnel/tui/error_report.hpp"

namespace tarnel::tui {
namespace {

TEST(ErrorReport, MessageCausesAndBacktraceSections) {
  const struct {
    const char* name;
    ErrorReport report;
    std::string text;
  } cases[] = {
      {"a bare message", ErrorReport::from_message("no such column"), "no such column"},
      {"one cause, two lines", ErrorReport::from_parts("outer", {"inner\nsecond line"}, ""),
       "outer\n\nCaused by:\n    inner\n    second line"},
      {"numbered causes", ErrorReport::from_parts("outer", {"a", "b\nc"}, ""),
       "outer\n\nCaused by:\n    0: a\n    1: b\n       c"},
      {"a backtrace, its trailing blanks dropped", ErrorReport::from_parts("outer", {}, "  0: main\n  1: start \n\n"),
       "outer\n\nStack backtrace:\n  0: main\n  1: start"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report.display(), c.text) << c.name;
}

TEST(ErrorReport, CausesAreTheErrorsSourceChain) {
  const TarnelError error =
      TarnelError::external("reading the file", std::make_unique<ErrorSource>("short read", nullptr));
  // Backtraces are off in tests: no section for them.
  // The wrapped error heads its own chain; its text is the message's, so it is not listed again.
  EXPECT_EQ(ErrorReport(error).display(), "External error: reading the file\n\nCaused by:\n    short read");
  const TarnelError two = TarnelError::external(
      "reading the file", std::make_unique<ErrorSource>("short read", std::make_unique<ErrorSource>("disk gone")));
  EXPECT_EQ(ErrorReport(two).display(),
            "External error: reading the file\n\nCaused by:\n    0: short read\n    1: disk gone");
  const TarnelError deep = TarnelError::from_flatbuffers("Nested table depth limit reached.\n\twhile verifying")
                               .with_context("Failed to open the file");
  EXPECT_EQ(ErrorReport(deep).display(),
            "Failed to open the file:\n  Flat buffers error: Nested table depth limit reached.\n\twhile verifying");
  EXPECT_EQ(ErrorReport(TarnelError::other("plain")).display(), "Other error: plain");
}

}  // namespace
}  // namespace tarnel::tui

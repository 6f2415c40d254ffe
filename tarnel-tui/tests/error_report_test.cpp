// The text of a failed command's report: message and causes on one line,
// then the backtrace.
#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/tui/error_report.hpp"

namespace tarnel::tui {
namespace {

// Reports are built from a message, from parts or from a TarnelError, and the text display() gives
// is compared exactly. The first test covers how lines and causes are joined, the second how a
// remembered failed allocation replaces everything around it, and the third how an error's sources
// become causes. The second test records its sizes through a call that takes no report, so they
// must be recorded before its reports are made and shown.
TEST(ErrorReport, MessageAndCausesOnOneLineThenTheBacktrace) {
  // Lines are trimmed, blank ones dropped and the rest joined with a colon and a blank. A line
  // already ending in a colon or in sentence punctuation gets the blank alone: "reading:", "the
  // file" and "at 4" become "reading: the file: at 4". A line holding only a caret is dropped, as
  // its column means nothing once the lines are joined.
  const struct {
    const char* name;
    // The third argument of from_parts is the backtrace; when it is empty, the text has no
    // backtrace section.
    ErrorReport report;
    std::string text;
  } cases[] = {
      {"a bare message", ErrorReport::from_message("no such column"), "no such column"},
      {"one cause, two lines", ErrorReport::from_parts("outer", {"inner\nsecond line"}, ""),
       "outer: inner: second line"},
      {"several causes", ErrorReport::from_parts("outer", {"a", "b\nc"}, ""), "outer: a: b: c"},
      {"a line ending in a colon, indented lines, blank lines",
       ErrorReport::from_parts("reading:\n  \tthe file \r\n\n\n  at 4", {}, ""), "reading: the file: at 4"},
      {"a caret marking a column of the line above",
       ErrorReport::from_message("syntax error\n\nLINE 1: SELEC 1\n        ^"), "syntax error: LINE 1: SELEC 1"},
      {"a caret inside a line is text", ErrorReport::from_message("x ^ y\n  ^^ z"), "x ^ y: ^^ z"},
      {"after a sentence, a blank", ErrorReport::from_message("no such table!\nDid you mean \"t\"?\nLINE 1: x"),
       "no such table! Did you mean \"t\"? LINE 1: x"},
      {"a backtrace, its trailing blanks dropped", ErrorReport::from_parts("outer\n  inner", {}, "  0: main\n  1: start \n\n"),
       "outer: inner\n\nStack backtrace:\n  0: main\n  1: start"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report.display(), c.text) << c.name;
}

// A failed allocation that the process remembers is the whole report,
// whatever it passed through; the same words without one are only words.
TEST(ErrorReport, AFailedAllocationTheProcessRemembersIsTheWholeReport) {
  // The digits of 408 also end 1408, so a size has to be matched as a whole number: the report
  // naming 1408 must not come out as 408. Cases below use all three sizes, so recording one must
  // not displace another. 409 is deliberately left out.
  for (const std::size_t bytes : {408, 1408, 48}) remember_failed_allocation(bytes);
  // Every mention in a text counts, not just the first: where 409 comes before 408, the
  // unremembered 409 is passed over and 408 becomes the report.
  const struct {
    const char* name;
    ErrorReport report;
    // The last three cases expect their text back unchanged. The 23-digit size exceeds what 64
    // bits hold (about 1.8e19), so reading it must neither fail nor wrap round to a remembered
    // size.
    std::string text;
  } cases[] = {
      {"however deep it was wrapped",
       ErrorReport::from_parts("Other error: Query execution error: Invalid Error: memory allocation of 408 bytes failed",
                               {}, ""),
       "memory allocation of 408 bytes failed"},
      {"under the statement's line",
       ErrorReport::from_message("IO Error: Failed to infer schema: memory allocation of 1408 bytes failed\n\n"
                                 "LINE 1: SELECT sum(v) FROM read_tarnel('g/*.tarnel')\n               ^"),
       "memory allocation of 1408 bytes failed"},
      {"inside an invariant of the engine, its stack after it",
       ErrorReport(TarnelError::other("Query execution error: INTERNAL Error: Primary exception: Failed to write JSON "
                                      "string: memory allocation of 48 bytes failed\n\nStack Trace:\n\n"
                                      "/lib/libduckdb.so(+0x1f2e) [0x7f]\n\nThis error signals an assertion failure "
                                      "within DuckDB.")),
       "memory allocation of 48 bytes failed"},
      {"in a cause",
       ErrorReport::from_parts("Failed to read Tarnel file: t.tarnel", {"memory allocation of 48 bytes failed"}, ""),
       "memory allocation of 48 bytes failed"},
      {"after a claim of one that did not fail",
       ErrorReport::from_message("memory allocation of 409 bytes failed: memory allocation of 408 bytes failed"),
       "memory allocation of 408 bytes failed"},
      {"a size that did not fail",
       ErrorReport::from_message("Conversion Error: 'INTERNAL Error: memory allocation of 409 bytes failed'"),
       "Conversion Error: 'INTERNAL Error: memory allocation of 409 bytes failed'"},
      {"no size", ErrorReport::from_message("x: memory allocation of  bytes failed"),
       "x: memory allocation of  bytes failed"},
      {"a size too large to be one",
       ErrorReport::from_message("memory allocation of 99999999999999999999999 bytes failed"),
       "memory allocation of 99999999999999999999999 bytes failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.report.display(), c.text) << c.name;
}

TEST(ErrorReport, CausesAreTheErrorsSourceChain) {
  const TarnelError error =
      TarnelError::external("reading the file", std::make_unique<ErrorSource>("short read", nullptr));
  // Backtraces are off in tests: no section for them.
  // The wrapped error heads its own chain; its text is the message's, so it is not listed again.
  EXPECT_EQ(ErrorReport(error).display(), "External error: reading the file: short read");
  // Each source owns the next one, and the chain is listed from the outside in, so "disk gone"
  // comes after "short read".
  const TarnelError two = TarnelError::external(
      "reading the file", std::make_unique<ErrorSource>("short read", std::make_unique<ErrorSource>("disk gone")));
  EXPECT_EQ(ErrorReport(two).display(), "External error: reading the file: short read: disk gone");
  // The context goes ahead of the "Flat buffers error" prefix. The message's line break and tab
  // become a single blank, because the line before them ends in a full stop.
  const TarnelError deep = TarnelError::from_flatbuffers("Nested table depth limit reached.\n\twhile verifying")
                               .with_context("Failed to open the file");
  EXPECT_EQ(ErrorReport(deep).display(),
            "Failed to open the file: Flat buffers error: Nested table depth limit reached. while verifying");
  // An error without a source adds no cause, leaving just its kind and message.
  EXPECT_EQ(ErrorReport(TarnelError::other("plain")).display(), "Other error: plain");
}

}  // namespace
}  // namespace tarnel::tui

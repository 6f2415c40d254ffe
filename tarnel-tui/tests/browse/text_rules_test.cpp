// The matcher, the byte-size text and the wrapping of paragraphs.
#include <gtest/gtest.h>

#include <string>

#include "browse/byte_size.hpp"
#include "browse/widgets/matcher.hpp"
#include "browse/widgets/paragraph.hpp"

namespace tarnel::tui::browse {
namespace {

// Checks three independent text helpers through tables of inputs and expected results, with no
// state shared between the tests.
TEST(Matcher, SmartCaseSubsequence) {
  struct Case {
    const char* name;
    const char* search;
    bool match;
  };
  // A search in lower case ignores case, but capitals must match exactly, so "AB" does not find
  // "ab". Letters may be apart but must keep their order, and an empty search matches everything.
  const Case cases[] = {{"a_b", "ab", true},   {"AB", "ab", true},     {"AB", "AB", true},  {"a_b", "AB", false},
                        {"ab", "AB", false},   {"name", "nm", true},   {"name", "mn", false}, {"x", "", true},
                        {"", "a", false},      {"col.é", "cé", true}};
  for (const Case& c : cases) EXPECT_EQ(subsequence_match(c.name, c.search), c.match) << c.name << " / " << c.search;
}

TEST(ByteSize, DecimalUnitsWithTwoDecimalsUnlessWhole) {
  // The unit is chosen before rounding, so 999999 stays in kB and shows as 1000.00 instead of 1
  // MB.
  const std::pair<uint64_t, const char*> cases[] = {{0, "0 B"},           {999, "999 B"},         {1000, "1 kB"},
                                                    {1500, "1.50 kB"},    {1234567, "1.23 MB"},   {999999, "1000.00 kB"},
                                                    {2000000000, "2 GB"}, {UINT64_MAX, "18.45 EB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(byte_size_text(bytes), text) << bytes;
}

TEST(Paragraph, WrapsAtBlanksAndTrimsContinuedLines) {
  struct Case {
    std::string text;
    uint16_t width;
    bool trim;
    std::vector<std::string> rows;
  };
  // The blank at a break goes to the next row if the row is full, where trimming removes it; at
  // width 6 it still fits and stays at the end of "aaa ". A word wider than the row is cut, and
  // empty text still gives one row.
  const Case cases[] = {{"aaa bbb ccc", 7, true, {"aaa bbb", "ccc"}},
                        {"aaa bbb ccc", 7, false, {"aaa bbb", " ccc"}},
                        {"aaa bbb ccc", 6, true, {"aaa ", "bbb ", "ccc"}},
                        {"aaa bbb", 3, true, {"aaa", "bbb"}},
                        {"abcdefgh", 3, false, {"abc", "def", "gh"}},
                        {"  indented", 20, false, {"  indented"}},
                        {"", 5, false, {""}}};
  for (const Case& c : cases) {
    std::vector<std::string> rows;
    for (const Line& row : wrap_line(Line(c.text), c.width, c.trim)) {
      std::string text;
      // Joins the spans, so only the text is compared, not how it is split or styled.
      for (const Span& span : row.spans) text += span.text;
      rows.push_back(text);
    }
    EXPECT_EQ(rows, c.rows) << c.text;
  }
}

}  // namespace
}  // namespace tarnel::tui::browse

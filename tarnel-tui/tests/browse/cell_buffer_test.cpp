// The cell buffer places text by display width and never lets a control
// character through; the diff writer writes only what changed.
#include <gtest/gtest.h>

#include <string>

#include "browse/term/cell_buffer.hpp"
#include "browse/term/diff_writer.hpp"

namespace tarnel::tui::browse {
namespace {

struct PlacementCase {
  const char* name;
  std::string text;
  uint16_t max_x;
  std::string row;     // the 6-cell row afterwards
  uint16_t next_x;     // returned column
};

class Placement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, TextLandsInCellsByWidth) {
  const PlacementCase& c = GetParam();
  CellBuffer buffer(6, 1);
  EXPECT_EQ(buffer.set_string(0, 0, c.text, {}, c.max_x), c.next_x);
  EXPECT_EQ(buffer.row_text(0), c.row);
}

INSTANTIATE_TEST_SUITE_P(
    CellBuffer, Placement,
    ::testing::Values(PlacementCase{"ascii", "abc", 6, "abc   ", 3}, PlacementCase{"cut_at_limit", "abcdef", 4, "abcd  ", 4},
                      PlacementCase{"wide_takes_two", "日本", 6, "日本  ", 4},
                      PlacementCase{"wide_that_does_not_fit_is_left_out", "a日本", 4, "a日   ", 3},
                      PlacementCase{"combining_joins_previous", "e\u0301x", 6, "e\u0301x    ", 2},
                      PlacementCase{"escape_replaced", "\x1b[31mX", 6, "\uFFFD[31mX", 6},
                      PlacementCase{"c1_control_replaced", "a\xc2\x9b" "b", 6, "a\uFFFDb   ", 3},
                      PlacementCase{"broken_utf8_replaced", "a\xff\xc3", 6, "a\uFFFD\uFFFD   ", 3},
                      PlacementCase{"newline_and_tab_replaced", "a\nb\tc", 6, "a\uFFFDb\uFFFDc ", 5}),
    [](const auto& info) { return info.param.name; });

TEST(CellBuffer, SanitizedTextHoldsNoControlBytes) {
  const std::string text = terminal_text("x\x1b]0;title\x07\r\x7fy");
  for (unsigned char c : text) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
  EXPECT_EQ(display_width("日本a"), 5u);
}

TEST(CellBuffer, RectangleOperationsStayInside) {
  const Rect a{2, 2, 10, 5};
  EXPECT_EQ(a.intersection({0, 0, 5, 5}), (Rect{2, 2, 3, 3}));
  EXPECT_TRUE(a.intersection({20, 20, 5, 5}).empty());
  EXPECT_EQ(a.inner(), (Rect{3, 3, 8, 3}));
  EXPECT_TRUE((Rect{0, 0, 1, 1}).inner().empty());
}

TEST(DiffWriter, UnchangedFrameWritesNothing) {
  CellBuffer a(10, 3);
  a.set_string(1, 1, "hello", Style{}.with_fg(colors::red));
  EXPECT_EQ(diff_frames(a, a), "");
}

TEST(DiffWriter, WritesOnlyTheChangedCells) {
  CellBuffer before(20, 4);
  before.set_string(0, 0, "aaaaaaaaaaaaaaaaaaaa", {});
  CellBuffer after = before;
  after.set_string(5, 2, "Z", Style{}.with_fg(Color::rgb(1, 2, 3)).with_bold());
  const std::string out = diff_frames(before, after);
  EXPECT_EQ(out, "\x1b[3;6H\x1b[0;1;38;2;1;2;3mZ\x1b[0m");
}

TEST(DiffWriter, NeighbouringChangesNeedNoCursorMove) {
  CellBuffer before(10, 1);
  CellBuffer after(10, 1);
  after.set_string(2, 0, "ab", {});
  EXPECT_EQ(diff_frames(before, after), "\x1b[1;3H\x1b[0mab\x1b[0m");
}

TEST(DiffWriter, AnotherSizeRepaintsEverything) {
  CellBuffer before(2, 1);
  CellBuffer after(3, 1);
  after.set_string(0, 0, "xyz", {});
  EXPECT_EQ(diff_frames(before, after), "\x1b[1;1H\x1b[0mxyz\x1b[0m");
}

TEST(DiffWriter, WideCharacterIsWrittenOnce) {
  CellBuffer before(4, 1);
  CellBuffer after(4, 1);
  after.set_string(0, 0, "日", {});
  EXPECT_EQ(diff_frames(before, after), "\x1b[1;1H\x1b[0m日\x1b[0m");
}

TEST(DiffWriter, StylesBecomeSgrSequences) {
  EXPECT_EQ(style_sequence({}), "\x1b[0m");
  EXPECT_EQ(style_sequence(Style{colors::black, colors::white, true}), "\x1b[0;1;30;107m");
  EXPECT_EQ(style_sequence(Style{colors::dark_gray, Color::rgb(89, 113, 253), false}), "\x1b[0;90;48;2;89;113;253m");
}

}  // namespace
}  // namespace tarnel::tui::browse

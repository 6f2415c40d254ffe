// Terminals too small for the browser's areas: every tab draws into what
// there is, and nothing is written outside the buffer.
#include <gtest/gtest.h>

#include "browse/browse_file.hpp"
#include "browse/screen_text.hpp"

namespace tarnel::tui::browse {
namespace {

using SmallTerminal = BrowseFile;

TEST_F(SmallTerminal, EveryTabDrawsIntoTinyAreas) {
  struct Size {
    uint16_t width, height;
  };
  const Size sizes[] = {{0, 0}, {1, 1}, {2, 24}, {80, 3}, {200, 2}, {7, 9}, {39, 40}};
  const std::vector<KeyPress> to_tab[] = {
      {},
      {KeyPress::named(Key::Enter), KeyPress::named(Key::Enter)},  // a flat layout's array
      {KeyPress::named(Key::Tab)},
      {KeyPress::named(Key::Tab), KeyPress::named(Key::Tab), KeyPress::named(Key::Enter)},  // a page of results
  };
  for (const std::vector<KeyPress>& keys : to_tab) {
    AppState app = open_state();
    press_and_draw(app, keys);
    for (const Size& size : sizes) {
      CellBuffer frame(size.width, size.height);
      render_app(app, frame);
      EXPECT_EQ(frame.area(), (Rect{0, 0, size.width, size.height}));
    }
  }
}

TEST_F(SmallTerminal, ThreeRowsLeaveTheTabBarAndNoContent) {
  AppState app = open_state();
  const std::vector<std::string> rows = screen_rows(press_and_draw(app, {}, 80, 3));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].rfind("│ File Layout │ Segments │ Query", 0), 0u) << rows[1];
  EXPECT_EQ(rows[2].rfind("╰", 0), 0u) << rows[2];
}

}  // namespace
}  // namespace tarnel::tui::browse

/*
 * Draws one whole frame from the application state: an outer border whose bottom line carries
 * either key hints or the live search text, a one-row tab bar inside it, and the current tab in
 * the rows that remain. The state comes in mutable because the tab drawing writes to it, for
 * example the search matches and the laid-out segment map.
 */
#include "browse/ui/render.hpp"
#include "browse/widgets/block.hpp"
#include "browse/widgets/split.hpp"

namespace tarnel::tui::browse {
namespace {

// Indexed by the numeric value of Tab, so the order here has to follow the enumerators.
constexpr const char* kTabTitles[] = {"File Layout", "Segments", "Query"};

void render_tab_bar(Tab current, const Rect& area, CellBuffer& buffer) {
  if (area.empty()) return;
  const Style bar = Style{colors::white, {}, true};
  buffer.set_style(area, bar);
  // Each piece starts at the column the previous set_string returned, so the titles need no fixed
  // widths; area.right() is the limit for all of them.
  uint16_t x = area.x;
  for (size_t i = 0; i < std::size(kTabTitles); ++i) {
    if (i > 0) x = buffer.set_string(x, area.y, "│", bar, area.right());
    x = buffer.set_string(x, area.y, " ", bar, area.right());
    const Style title = static_cast<size_t>(current) == i ? Style{colors::ink, colors::accent, true} : bar;
    x = buffer.set_string(x, area.y, kTabTitles[i], title, area.right());
    x = buffer.set_string(x, area.y, " ", bar, area.right());
  }
}

}  // namespace

void render_app(AppState& app, CellBuffer& buffer) {
  const Rect area = buffer.area();
  Block outer;
  outer.border = kRoundedBorder;
  outer.border_style = Style{}.with_fg(colors::accent);
  outer.title = Line("Tarnel Browser");
  if (app.search_active) {
    outer.bottom_title =
        Line("Searching (press esc to exit): " + app.search_filter, Style{colors::yellow, colors::black});
    outer.bottom_align = Align::Left;
  } else {
    outer.bottom_title = Line("press q to quit |  ← to go up a level | ENTER to select | / to search");
    outer.bottom_align = Align::Center;
  }
  outer.render(area, buffer);
  const std::vector<Rect> parts = split_vertical(outer.inner(area), {Constraint::length(1), Constraint::min(0)});
  render_tab_bar(app.current_tab, parts[0], buffer);
  switch (app.current_tab) {
    case Tab::Layout: render_layouts_tab(app, parts[1], buffer); break;
    case Tab::Segments: render_segments_tab(app, parts[1], buffer); break;
    case Tab::Query: render_query_tab(app, parts[1], buffer); break;
  }
}

}  // namespace tarnel::tui::browse

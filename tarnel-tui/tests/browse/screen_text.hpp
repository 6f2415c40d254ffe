#pragma once
// A rendered frame as text lines and as style lines, for goldens.

#include <string>
#include <vector>

#include "browse/app_state.hpp"
#include "browse/keys.hpp"
#include "browse/term/cell_buffer.hpp"
#include "browse/ui/render.hpp"

namespace tarnel::tui::browse {

inline std::vector<std::string> screen_rows(const CellBuffer& buffer) {
  std::vector<std::string> rows;
  for (uint16_t y = 0; y < buffer.height(); ++y) {
    std::string row = buffer.row_text(y);
    while (!row.empty() && row.back() == ' ') row.pop_back();
    rows.push_back(row);
  }
  return rows;
}

// One letter per style the browser uses; '?' for any other.
inline char style_letter(const Style& s) {
  struct Entry {
    Style style;
    char letter;
  };
  static const Entry legend[] = {
      {Style{}, '.'},
      {Style{}.with_bold(), 'b'},
      {Style{colors::accent, {}}, 'A'},                      // the outer frame
      {Style{colors::white, {}, true}, 'W'},                 // the tab bar
      {Style{colors::ink, colors::accent, true}, 'S'},       // the current tab, a selected child
      {Style{colors::dark_gray, {}}, 'd'},                   // unfocused or layout-tab borders
      {Style{colors::green, {}, true}, 'G'},                 // schema line, result header
      {Style{colors::yellow, colors::black}, 'Y'},           // the search line
      {Style{colors::cyan, {}}, 'c'},                        // focused borders, the sorted column
      {Style{colors::white, {}}, 'w'},                       // the SQL line
      {Style{colors::black, colors::white}, 'k'},            // the SQL caret
      {Style{colors::gray, {}}, 'g'},                        // the Query tab's help text
      {Style{colors::black, colors::cyan, true}, 'H'},       // the selected result column's header
      {Style{{}, colors::dark_gray}, 'r'},                   // the selected result row
      {Style{colors::cyan, colors::dark_gray}, 'R'},         // a sorted cell of the selected row
      {Style{Color::rgb(206, 229, 98), colors::dark_gray}, 'Z'},  // the zone table's header
      {Style{colors::red, {}}, 'E'},                         // errors
      {Style{colors::yellow, {}}, 'y'},                      // "no results"
  };
  for (const Entry& e : legend)
    if (e.style == s) return e.letter;
  return '?';
}

// Each cell's style letter; the right half of a wide character repeats it.
inline std::vector<std::string> style_rows(const CellBuffer& buffer) {
  std::vector<std::string> rows;
  for (uint16_t y = 0; y < buffer.height(); ++y) {
    std::string row;
    for (uint16_t x = 0; x < buffer.width(); ++x) row += style_letter(buffer.at(x, y).style);
    rows.push_back(row);
  }
  return rows;
}

// Feeds `keys` as the event loop does (loading flat data, where a failure
// ends the keys; a query that a key asks for runs to its end before the
// next key) and draws a frame of `width` x `height`.
inline CellBuffer press_and_draw(AppState& app, const std::vector<KeyPress>& keys, uint16_t width = 80,
                                 uint16_t height = 24) {
  CellBuffer frame(width, height);
  render_app(app, frame);
  for (const KeyPress& key : keys) {
    if (app.search_active ? handle_search_key(app, key) : handle_key(app, key)) break;
    if (!app.load_if_flat().ok()) break;
    if (app.query_tab.execute_requested) {
      app.query_tab.execute_requested = false;
      app.query_tab.apply_outcome(
          run_query(app.session, app.file_path, app.query_tab.base_query, app.query_tab.sql_input,
                    app.query_tab.count_needed));
      app.query_tab.count_needed = false;
    }
    frame = CellBuffer(width, height);
    render_app(app, frame);
  }
  return frame;
}

}  // namespace tarnel::tui::browse

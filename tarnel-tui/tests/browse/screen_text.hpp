#pragma once
// A rendered frame as text lines, for goldens.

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

// Feeds `keys` as the event loop does (loading flat data, no query runs)
// and draws a frame of `width` x `height`.
inline CellBuffer press_and_draw(AppState& app, const std::vector<KeyInput>& keys, uint16_t width = 80,
                                 uint16_t height = 24) {
  CellBuffer frame(width, height);
  render_frame(app, frame);
  for (const KeyInput& key : keys) {
    if (app.search_mode ? handle_search_key(app, key) : handle_key(app, key)) break;
    if (app.at_flat_layout() && !app.loaded_array && !app.load_error) app.load_flat_data();
    frame = CellBuffer(width, height);
    render_frame(app, frame);
  }
  return frame;
}

}  // namespace tarnel::tui::browse

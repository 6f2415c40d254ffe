#pragma once
// Drawing the browser: the whole frame from the state, and each tab into
// its content area.

#include "browse/app_state.hpp"
#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {

void render_app(AppState& app, CellBuffer& buffer);
void render_layouts_tab(AppState& app, const Rect& area, CellBuffer& buffer);
void render_segments_tab(AppState& app, const Rect& area, CellBuffer& buffer);
void render_query_tab(AppState& app, const Rect& area, CellBuffer& buffer);

}  // namespace tarnel::tui::browse

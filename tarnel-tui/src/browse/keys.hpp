#pragma once
// What each key does. The handlers change the state only; they never draw,
// read the file or wait.

#include "browse/app_state.hpp"
#include "browse/term/key.hpp"

namespace tarnel::tui::browse {

// Outside the search line; true means quit.
bool handle_key(AppState& app, const KeyPress& key);
// While the search line is open.
bool handle_search_key(AppState& app, const KeyPress& key);

}  // namespace tarnel::tui::browse

/*
 * Turns key presses into changes of AppState. handle_key() sends keys to the SQL line editor while
 * that line has the focus; otherwise action_of() maps the key to an Action and the current tab's
 * apply function carries it out. handle_search_key() takes over while the search line is open and
 * shares the layout moves. Selections may be left past the end of their list, to be brought back
 * when the frame is drawn, and a query is only marked as wanted through QueryState, not run here.
 */
#include "browse/keys.hpp"

#include "browse/term/cell_buffer.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace tarnel::tui::browse {
namespace {

// Stands for the last row where the list length is not at hand; drawing brings the selection back
// into the list.
constexpr uint64_t kLastRow = std::numeric_limits<uint64_t>::max();

enum class Action : uint8_t {
  Up, Down, Left, Right, PageUp, PageDown, Home, End, Enter, Esc, NextTab, Quit, Search, Sort, PreviousPage, NextPage
};

bool ctrl_only(const KeyPress& k) { return k.ctrl && !k.alt; }
bool alt_only(const KeyPress& k) { return k.alt && !k.ctrl; }

std::optional<Action> action_of(const KeyPress& k) {
  if (k.is(Key::Up) || (k.is_char('k') && k.plain()) || (k.is_char('p') && k.ctrl)) return Action::Up;
  if (k.is(Key::Down) || (k.is_char('j') && k.plain()) || (k.is_char('n') && k.ctrl)) return Action::Down;
  if (k.is(Key::Left) || (k.is_char('h') && k.plain()) || (k.is_char('b') && k.ctrl)) return Action::Left;
  if (k.is(Key::Right) || (k.is_char('l') && k.plain()) || (k.is_char('b') && alt_only(k))) return Action::Right;
  if (k.is(Key::PageUp) || (k.is_char('v') && k.alt)) return Action::PageUp;
  // With both modifiers held, v counts as PageUp, because only the Ctrl form excludes the other
  // modifier.
  if (k.is(Key::PageDown) || (k.is_char('v') && ctrl_only(k))) return Action::PageDown;
  if (k.is(Key::Home) || (k.is_char('<') && k.alt)) return Action::Home;
  if (k.is(Key::End) || (k.is_char('>') && k.alt)) return Action::End;
  if (k.is(Key::Enter)) return Action::Enter;
  if (k.is(Key::Esc)) return Action::Esc;
  if (k.is(Key::Tab)) return Action::NextTab;
  // No modifier is tested, so Ctrl or Alt with q quits as well.
  if (k.is_char('q')) return Action::Quit;
  if (k.is_char('/') || (k.is_char('s') && k.ctrl)) return Action::Search;
  if (k.is_char('s') && k.plain()) return Action::Sort;
  if (k.is_char('[') && k.plain()) return Action::PreviousPage;
  if (k.is_char(']') && k.plain()) return Action::NextPage;
  return std::nullopt;
}

// Compares before adding, so the sum cannot wrap: kLastRow plus 1 stays kLastRow instead of
// becoming row 0.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > kLastRow - b ? kLastRow : a + b; }
uint64_t saturating_sub(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

// The File Layout tab's vertical moves: the encoding tree scrolls on a flat
// layout, the child list's selection moves elsewhere.
void layout_up(AppState& app, uint64_t by) {
  if (app.at_flat_layout()) {
    app.array_scroll = static_cast<uint16_t>(saturating_sub(app.array_scroll, by));
  } else {
    app.layout_list.selected = saturating_sub(app.layout_list.selected.value_or(0), by);
  }
}

void layout_down(AppState& app, uint64_t by) {
  if (app.at_flat_layout()) {
    // Adds in 64 bits and caps before narrowing: 65530 plus 10 gives 65535, where a 16-bit sum
    // would wrap to 4.
    app.array_scroll = static_cast<uint16_t>(std::min<uint64_t>(uint64_t{app.array_scroll} + by, 65535));
  } else {
    app.layout_list.selected = app.layout_list.selected ? saturating_add(*app.layout_list.selected, by) : by;
  }
}

void apply_layout(AppState& app, Action action) {
  switch (action) {
    case Action::Up: layout_up(app, 1); break;
    case Action::Down: layout_down(app, 1); break;
    case Action::PageUp: layout_up(app, 10); break;
    case Action::PageDown: layout_down(app, 10); break;
    // At the root the parent is the root again, so Left there just puts the view back to its
    // start.
    case Action::Left: app.move_to(app.cursor.parent()); app.reset_layout_view(); break;
    case Action::Home: app.layout_list.selected = 0; break;
    case Action::End: app.layout_list.selected = kLastRow; break;
    case Action::Enter:
      if (app.cursor.layout()->nchildren() > 0) app.move_to(app.cursor.child(app.layout_list.selected.value_or(0)));
      break;
    case Action::NextTab: app.current_tab = Tab::Segments; break;
    case Action::Search: app.search_active = true; break;
    default: break;
  }
}

// Stops at 0 going back and at max going forward, and copies the result to the scrollbar. From 5,
// a move of -10 gives 0; from 95, a move of 10 with max 100 gives 100.
void move_offset(uint64_t& offset, ScrollbarState& bar, int64_t by, uint64_t max) {
  offset = by < 0 ? saturating_sub(offset, static_cast<uint64_t>(-by)) : std::min(saturating_add(offset, static_cast<uint64_t>(by)), max);
  bar.position = offset;
}

void apply_segments(AppState& app, Action action) {
  SegmentMapState& map = app.segments_view;
  switch (action) {
    case Action::Up: move_offset(map.vertical_offset, map.vertical_scrollbar, -10, map.max_vertical_offset); break;
    case Action::Down: move_offset(map.vertical_offset, map.vertical_scrollbar, 10, map.max_vertical_offset); break;
    case Action::PageUp: move_offset(map.vertical_offset, map.vertical_scrollbar, -100, map.max_vertical_offset); break;
    case Action::PageDown: move_offset(map.vertical_offset, map.vertical_scrollbar, 100, map.max_vertical_offset); break;
    case Action::Left: move_offset(map.horizontal_offset, map.horizontal_scrollbar, -20, map.max_horizontal_offset); break;
    case Action::Right: move_offset(map.horizontal_offset, map.horizontal_scrollbar, 20, map.max_horizontal_offset); break;
    case Action::Home: move_offset(map.horizontal_offset, map.horizontal_scrollbar, -200, map.max_horizontal_offset); break;
    case Action::End: move_offset(map.horizontal_offset, map.horizontal_scrollbar, 200, map.max_horizontal_offset); break;
    case Action::NextTab: app.current_tab = Tab::Query; break;
    case Action::Search: app.search_active = true; break;
    default: break;
  }
}

// A query in flight goes on while another tab is shown; its outcome is
// applied when it arrives and is there on coming back.
void leave_query_tab(AppState& app) { app.current_tab = Tab::Layout; }

// Reached only while the focus is not on the SQL line; handle_key() sends that line's keys to
// edit_sql().
void apply_query(AppState& app, Action action) {
  QueryState& q = app.query_tab;
  switch (action) {
    // Without a selection, Up starts at the last row and Down at the first.
    case Action::Up: q.table.selected = q.table.selected ? saturating_sub(*q.table.selected, 1) : kLastRow; break;
    case Action::Down: q.table.selected = q.table.selected ? saturating_add(*q.table.selected, 1) : 0; break;
    case Action::Left: q.selected_column = saturating_sub(q.selected_column, 1); break;
    case Action::Right: {
      const uint64_t columns = q.results ? q.results->column_names.size() : 0;
      // With 3 columns the index stops at 2. Without results the count is 0, and the test keeps 0
      // - 1 from wrapping to a huge index.
      q.selected_column = std::min(q.selected_column + 1, columns > 0 ? columns - 1 : 0);
      break;
    }
    // Paging does not scroll: it rewrites the SQL line with a new OFFSET and requests another
    // query, if such a page exists.
    case Action::PageUp: case Action::PreviousPage: q.previous_page(); break;
    case Action::PageDown: case Action::NextPage: q.next_page(); break;
    case Action::Home: q.table.selected = 0; break;
    case Action::End: q.table.selected = kLastRow; break;
    case Action::Esc: q.focus = QueryFocus::Input; break;
    case Action::NextTab: leave_query_tab(app); break;
    case Action::Sort: q.toggle_sort(q.selected_column); break;
    default: break;
  }
}

// Steps back one byte, then over UTF-8 continuation bytes (10xxxxxx), so the cursor does not rest
// inside a character. In "aé", 3 bytes long, position 3 goes to 2, a continuation byte, and on to
// 1.
size_t previous_boundary(const std::string& text, size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

size_t next_boundary(const std::string& text, size_t pos) {
  if (pos >= text.size()) return text.size();
  ++pos;
  while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

void delete_at_cursor(QueryState& q) {
  if (q.cursor >= q.sql_input.size()) return;
  q.sql_input.erase(q.cursor, next_boundary(q.sql_input, q.cursor) - q.cursor);
}

void edit_sql_line(AppState& app, const KeyPress& k) {
  QueryState& q = app.query_tab;
  if (k.is_char()) {
    if (k.plain()) {
      q.insert_char(static_cast<char32_t>(k.code));
    } else if (k.ctrl) {
      switch (k.code) {
        case 'a': q.cursor = 0; break;
        case 'e': q.cursor = q.sql_input.size(); break;
        case 'b': q.cursor = previous_boundary(q.sql_input, q.cursor); break;
        case 'f': q.cursor = next_boundary(q.sql_input, q.cursor); break;
        case 'd': delete_at_cursor(q); break;
        case 'u': q.sql_input.clear(), q.cursor = 0; break;
        default: break;
      }
    }
    // Character keys stop here, handled or not, because their code must not be read as a Key
    // below.
    return;
  }
  switch (static_cast<Key>(k.code)) {
    case Key::Home: q.cursor = 0; break;
    case Key::End: q.cursor = q.sql_input.size(); break;
    case Key::Left: q.cursor = previous_boundary(q.sql_input, q.cursor); break;
    case Key::Right: q.cursor = next_boundary(q.sql_input, q.cursor); break;
    case Key::Delete: delete_at_cursor(q); break;
    case Key::Backspace:
      if (q.cursor > 0) {
        // Backspace is a step left followed by a delete, so it removes one whole character.
        q.cursor = previous_boundary(q.sql_input, q.cursor);
        delete_at_cursor(q);
      }
      break;
    case Key::Enter:
      // The typed SQL decides its own order, and execute() does not touch these two; left set, the
      // next toggle_sort() would go on from the old sort.
      q.sort_column.reset();
      q.sort_direction = SortDirection::None;
      q.execute();
      q.focus = QueryFocus::Results;
      break;
    case Key::Esc: q.focus = QueryFocus::Results; break;
    case Key::Tab: leave_query_tab(app); break;
    default: break;
  }
}

// Editing the line while a query runs leaves that query running: only Enter
// starts the next one, which replaces it.
void edit_sql(AppState& app, const KeyPress& k) {
  QueryState& q = app.query_tab;
  // std::string's erase() and insert() throw when the position is past the end, so the cursor is
  // clamped before an edit.
  q.cursor = std::min<uint64_t>(q.cursor, q.sql_input.size());
  edit_sql_line(app, k);
}

// The child index that row `row` of the (possibly filtered) list stands for.
std::optional<uint64_t> child_of_row(const AppState& app, uint64_t row) {
  if (!app.search_matches) return row;
  // With matches {false, true, false, true}, row 0 is child 1 and row 1 is child 3.
  uint64_t seen = 0;
  for (size_t i = 0; i < app.search_matches->size(); ++i) {
    if (!(*app.search_matches)[i]) continue;
    if (seen++ == row) return i;
  }
  return std::nullopt;  // fewer matches than the row: nothing to enter
}

}  // namespace

bool handle_key(AppState& app, const KeyPress& key) {
  // This comes before action_of(), so that letters such as q and j are typed into the SQL and not
  // taken as commands.
  if (app.current_tab == Tab::Query && app.query_tab.focus == QueryFocus::Input) {
    edit_sql(app, key);
    return false;
  }
  const std::optional<Action> action = action_of(key);
  if (!action) return false;
  if (*action == Action::Quit) return true;
  switch (app.current_tab) {
    case Tab::Layout: apply_layout(app, *action); break;
    case Tab::Segments: apply_segments(app, *action); break;
    case Tab::Query: apply_query(app, *action); break;
  }
  return false;
}

bool handle_search_key(AppState& app, const KeyPress& k) {
  const bool layout = app.current_tab == Tab::Layout;
  // Plain characters extend the filter, so the moves further down need Ctrl, Alt or a named key.
  if (k.is_char() && k.plain()) {
    append_utf8(app.search_filter, static_cast<char32_t>(k.code));
    // The filtered list may be shorter, so the selection starts again at its first row.
    app.layout_list.selected = 0;
    return false;
  }
  if (k.is(Key::Esc) || (k.is_char('g') && k.ctrl)) {
    app.search_active = false;
    app.clear_search();
    return false;
  }
  // Many terminals send Ctrl+H for Backspace.
  if (k.is(Key::Backspace) || (k.is_char('h') && k.ctrl)) {
    std::string& filter = app.search_filter;
    if (!filter.empty()) filter.erase(previous_boundary(filter, filter.size()));
    return false;
  }
  // On other tabs the search line can be edited and closed, but nothing can be entered or moved.
  if (!layout) return false;
  if (k.is(Key::Enter)) {
    if (app.cursor.layout()->nchildren() == 0 || !app.layout_list.selected) return false;
    // The row is translated while search_matches still exists; clear_search() below drops it. With
    // no child for the row the search stays open.
    const std::optional<uint64_t> index = child_of_row(app, *app.layout_list.selected);
    if (!index) return false;
    app.move_to(app.cursor.child(*index));
    app.clear_search();
    app.search_active = false;
    return false;
  }
  if (k.is(Key::Down) || (k.is_char('n') && k.ctrl)) layout_down(app, 1);
  else if (k.is(Key::Up) || (k.is_char('p') && k.ctrl)) layout_up(app, 1);
  else if (k.is(Key::PageUp) || (k.is_char('v') && k.alt)) layout_up(app, 10);
  else if (k.is(Key::PageDown) || (k.is_char('v') && ctrl_only(k))) layout_down(app, 10);
  else if (k.is(Key::Home) || (k.is_char('<') && k.alt)) app.layout_list.selected = 0;
  else if (k.is(Key::End) || (k.is_char('>') && k.alt)) app.layout_list.selected = kLastRow;
  return false;
}

}  // namespace tarnel::tui::browse

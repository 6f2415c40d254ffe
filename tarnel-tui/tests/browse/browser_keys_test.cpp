// The key handlers against a real file: moving in the layout tree, the search
// line, the tabs and the SQL editor; and the styles that carry meaning.
#include <gtest/gtest.h>

#include <filesystem>

#include "browse/browse_file.hpp"
#include "browse/screen_text.hpp"

namespace tarnel::tui::browse {
namespace {

KeyPress ch(char32_t c, bool ctrl = false, bool alt = false) { return KeyPress::character(c, ctrl, alt); }
KeyPress key(Key k, bool ctrl = false) { return KeyPress::named(k, ctrl); }

using BrowserKeys = BrowseFile;

// A freshly opened browser: nothing has run, the SQL line waits with the
// editing position at its end, the map is not yet built.
TEST_F(BrowserKeys, TabStatesStartEmpty) {
  const AppState app = open_state();
  const QueryState& q = app.query_tab;
  EXPECT_EQ(q.sql_input, "SELECT * FROM data LIMIT 20");
  EXPECT_EQ(q.cursor, q.sql_input.size());
  EXPECT_EQ(q.base_query, "SELECT * FROM data");
  EXPECT_EQ(q.page_size, 20u);
  EXPECT_EQ(q.page, 0u);
  EXPECT_EQ(q.selected_column, 0u);
  EXPECT_EQ(q.focus, QueryFocus::Input);
  EXPECT_EQ(q.sort_direction, SortDirection::None);
  EXPECT_FALSE(q.sort_column || q.total_rows || q.pending || q.results || q.error || q.order_by);
  EXPECT_FALSE(q.running || q.execute_requested || q.count_needed);
  const SegmentMapState& map = app.segments_view;
  EXPECT_FALSE(map.grid.has_value());
  EXPECT_EQ(map.vertical_offset + map.horizontal_offset + map.max_vertical_offset + map.max_horizontal_offset, 0u);
  EXPECT_EQ(map.last_area_size.width + map.last_area_size.height, 0);
}

TEST_F(BrowserKeys, LeftAtTheRootStaysAndResetsTheSelection) {
  AppState app = open_state();
  app.layout_list.selected = 2;
  EXPECT_FALSE(handle_key(app, key(Key::Left)));
  EXPECT_TRUE(app.cursor.path().empty());
  EXPECT_EQ(app.layout_list.selected, 0u);
}

TEST_F(BrowserKeys, SelectionMovesWithTheActionKeys) {
  struct Case {
    std::optional<uint64_t> start;
    KeyPress key;
    std::optional<uint64_t> selected;
  };
  const Case cases[] = {{std::nullopt, key(Key::Down), 1}, {std::nullopt, key(Key::Up), 0}, {1, ch('j'), 2},
                        {1, ch('k'), 0},                    {0, ch('k'), 0},                {1, key(Key::Up, true), 0},
                        {1, ch('K'), 1},                    {1, ch('n', true), 2},          {2, ch('p', true), 1},
                        {std::nullopt, key(Key::PageDown), 10}, {12, key(Key::PageUp), 2},  {5, key(Key::Home), 0}};
  for (const Case& c : cases) {
    AppState app = open_state();
    app.layout_list.selected = c.start;
    handle_key(app, c.key);
    EXPECT_EQ(app.layout_list.selected, c.selected) << c.key.to_word();
  }
}

TEST_F(BrowserKeys, EnterDescendsAndLoadsAFlatChild) {
  AppState app = open_state();
  press_and_draw(app, {key(Key::Down), key(Key::Enter)});
  EXPECT_EQ(app.cursor.path(), (std::vector<uint64_t>{1}));
  press_and_draw(app, {key(Key::Enter), key(Key::Enter)});  // zoned data, then the first chunk
  ASSERT_TRUE(app.at_flat_layout());
  EXPECT_TRUE(app.flat_array.has_value());
  // Every buffer of the array read from the segment is one the message describes.
  ASSERT_TRUE(app.flat_buffer_count.has_value());
  EXPECT_EQ(*app.flat_buffer_count, app.flat_array->nbuffers_recursive());
  EXPECT_GT(*app.flat_buffer_count, 0u);
  const std::vector<uint64_t> flat_path = app.cursor.path();
  handle_key(app, key(Key::Enter));  // nothing below a flat layout
  handle_key(app, key(Key::Right));
  EXPECT_EQ(app.cursor.path(), flat_path);
  handle_key(app, key(Key::Down));  // scrolls the encoding tree instead
  EXPECT_EQ(app.array_scroll, 1);
  handle_key(app, key(Key::Left));
  EXPECT_FALSE(app.flat_array.has_value());
  EXPECT_FALSE(app.flat_buffer_count.has_value());
  EXPECT_FALSE(app.flatbuffer_size.has_value());
  EXPECT_EQ(app.array_scroll, 0);
  EXPECT_EQ(app.cursor.path().size(), flat_path.size() - 1);
}

TEST_F(BrowserKeys, AFileWhosePathIsNotUtf8OpensWithoutASqlPath) {
  const std::string odd = dir() + "/odd\xff.tarnel";
  std::filesystem::copy_file(path(), odd, std::filesystem::copy_options::overwrite_existing);
  auto opened = AppState::open(*session_, odd);
  std::filesystem::remove(odd);
  ASSERT_TRUE(opened.ok()) << opened.error().to_string();
  EXPECT_EQ(opened->file_path, "");
  EXPECT_EQ(opened->current_tab, Tab::Layout);
  EXPECT_EQ(open_state().file_path, path());
}

TEST_F(BrowserKeys, LoadingAFlatLayoutAgainReplacesItsDataWithEqualData) {
  AppState app = open_state();
  press_and_draw(app, {key(Key::Down), key(Key::Enter), key(Key::Enter), key(Key::Enter)});
  ASSERT_TRUE(app.flat_array.has_value());
  const ArrayRef first = *app.flat_array;
  const std::optional<uint64_t> count = app.flat_buffer_count;
  const std::optional<uint64_t> size = app.flatbuffer_size;
  ASSERT_TRUE(app.load_flat_data().ok());
  EXPECT_FALSE(app.flat_array->ptr_eq(first));
  EXPECT_TRUE(app.flat_array->array_eq(first, EqPrecision::Value));
  EXPECT_EQ(app.flat_buffer_count, count);
  EXPECT_EQ(app.flatbuffer_size, size);
}

TEST_F(BrowserKeys, SearchFiltersAndEnterMapsTheRowThroughTheMask) {
  AppState app = open_state();
  press_and_draw(app, {ch('/'), ch('s')});  // matches "s" only... and nothing else has an s
  ASSERT_TRUE(app.search_matches.has_value());
  EXPECT_EQ(*app.search_matches, (std::vector<bool>{false, false, true}));
  handle_search_key(app, key(Key::Enter));
  EXPECT_EQ(app.cursor.path(), (std::vector<uint64_t>{2}));
  EXPECT_FALSE(app.search_active);
  EXPECT_TRUE(app.search_filter.empty());
  EXPECT_FALSE(app.search_matches.has_value());
}

TEST_F(BrowserKeys, SearchLineTakesQAndTabAndClosesWithEsc) {
  AppState app = open_state();
  press_and_draw(app, {ch('/'), ch('q'), key(Key::Tab), ch('x')});
  EXPECT_EQ(app.search_filter, "qx");
  EXPECT_EQ(app.current_tab, Tab::Layout);
  press_and_draw(app, {key(Key::Backspace)});
  EXPECT_EQ(app.search_filter, "q");
  EXPECT_EQ(*app.search_matches, (std::vector<bool>{false, false, false}));
  handle_search_key(app, key(Key::Esc));
  EXPECT_FALSE(app.search_active);
  EXPECT_TRUE(app.search_filter.empty());
}

TEST_F(BrowserKeys, TabsCycleAndQQuitsOutsideTheEditor) {
  AppState app = open_state();
  handle_key(app, key(Key::Tab));
  EXPECT_EQ(app.current_tab, Tab::Segments);
  handle_key(app, key(Key::Tab));
  EXPECT_EQ(app.current_tab, Tab::Query);
  EXPECT_FALSE(handle_key(app, ch('q')));  // typed into the SQL box
  EXPECT_EQ(app.query_tab.sql_input, "SELECT * FROM data LIMIT 20q");
  handle_key(app, key(Key::Esc));
  EXPECT_EQ(app.query_tab.focus, QueryFocus::Results);
  EXPECT_TRUE(handle_key(app, ch('q')));
  handle_key(app, key(Key::Tab));
  EXPECT_EQ(app.current_tab, Tab::Layout);
}

TEST_F(BrowserKeys, SqlEditorMovesByCharacters) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  handle_key(app, ch('u', true));
  for (char32_t c : {U'a', U'é', U'b'}) handle_key(app, ch(c));
  EXPECT_EQ(app.query_tab.cursor, 4u);
  handle_key(app, key(Key::Left));
  handle_key(app, key(Key::Left));
  EXPECT_EQ(app.query_tab.cursor, 1u);
  handle_key(app, key(Key::Right));
  EXPECT_EQ(app.query_tab.cursor, 3u);
  handle_key(app, key(Key::Backspace));
  EXPECT_EQ(app.query_tab.sql_input, "ab");
  handle_key(app, ch('a', true));
  handle_key(app, key(Key::Delete));
  EXPECT_EQ(app.query_tab.sql_input, "b");
  handle_key(app, key(Key::Enter));
  EXPECT_EQ(app.query_tab.sql_input, "b LIMIT 20 OFFSET 0");
  EXPECT_EQ(app.query_tab.focus, QueryFocus::Results);
  EXPECT_TRUE(app.query_tab.execute_requested);
}

TEST_F(BrowserKeys, SegmentOffsetsStopAtZeroAndTheirMaximum) {
  AppState app = open_state();
  press_and_draw(app, {key(Key::Tab)});
  const uint64_t max_h = app.segments_view.max_horizontal_offset;
  ASSERT_GT(max_h, 0u);
  for (int i = 0; i < 50; ++i) handle_key(app, ch('l'));
  EXPECT_EQ(app.segments_view.horizontal_offset, max_h);
  EXPECT_EQ(app.segments_view.horizontal_scrollbar.position, max_h);
  handle_key(app, key(Key::Home));
  EXPECT_EQ(app.segments_view.horizontal_offset, max_h > 200 ? max_h - 200 : 0);
  handle_key(app, ch('k'));
  EXPECT_EQ(app.segments_view.vertical_offset, 0u);
}

TEST_F(BrowserKeys, FileTextCannotInjectEscapes) {
  AppState app = open_state();
  app.current_tab = Tab::Query;
  app.query_tab.focus = QueryFocus::Results;
  app.query_tab.apply_outcome({QueryResults{{"c\x1b[2J"}, {{"v\x1b]0;x\x07"}}, 1, 1}, uint64_t{1}});
  CellBuffer frame(80, 24);
  render_app(app, frame);
  for (uint16_t y = 0; y < frame.height(); ++y)
    for (unsigned char c : frame.row_text(y)) EXPECT_FALSE(c == 0x1b || c == 0x07);
}

}  // namespace
}  // namespace tarnel::tui::browse

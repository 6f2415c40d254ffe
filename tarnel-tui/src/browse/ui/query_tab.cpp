/*
 * Draws the Query tab: a five-row SQL box with its caret on top, and the results block below. The
 * same query state picks the title and the body of that block separately, so while a query runs
 * the title says so and the body goes on showing the error or the results still held. The focus
 * decides which of the two blocks has the bright border and whether the caret or the selected
 * column is marked.
 */
#include <fmt/format.h>

#include <algorithm>

#include "browse/ui/render.hpp"
#include "browse/widgets/block.hpp"
#include "browse/widgets/paragraph.hpp"
#include "browse/widgets/scrollbar.hpp"
#include "browse/widgets/table.hpp"

namespace tarnel::tui::browse {
namespace {

// At most `limit` bytes, cut at a character boundary.
std::string cut_bytes(const std::string& text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out. While it is a UTF-8 continuation byte the cut would
  // split a character, so it moves back to that character's first byte. For "aé" (3 bytes) and a
  // limit of 2, end goes from 2 to 1 and the result is "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

Block focus_block(std::string title, bool focused) {
  Block block;
  block.title = Line(std::move(title));
  block.border_style = Style{}.with_fg(focused ? colors::cyan : colors::dark_gray);
  return block;
}

std::string results_title(const QueryState& q) {
  // The order sets the priority: a running query hides an earlier error, and an error hides
  // earlier results.
  if (q.running) return "Results (running...)";
  if (q.error) {
    // A message of up to 50 bytes is shown whole; from 51 bytes on at most 47 are kept.
    std::string shown = q.error->size() >= 51 ? cut_bytes(*q.error, 47) : *q.error;
    std::replace(shown.begin(), shown.end(), '\n', ' ');  // a title has one line
    return fmt::format("Results (error: {})", shown);
  }
  if (!q.results) return "Results (press Enter to execute query)";
  // q.page counts from zero, hence the + 1 for display.
  return fmt::format("Results ({} rows, page {}/{}) [hjkl navigate, [/] pages, s sort]", q.total_rows.value_or(0),
                     q.page + 1, q.total_pages());
}

void render_sql_box(const QueryState& q, const Rect& area, CellBuffer& buffer) {
  const bool input = q.focus == QueryFocus::Input;
  const Block block = focus_block("SQL Query (Enter to execute, Esc to switch focus)", input);
  block.render(area, buffer);
  const Style white = Style{}.with_fg(colors::white);
  const Style caret{colors::black, colors::white};
  // The cursor is a byte offset into the text. Clamping it keeps the substr calls below in range,
  // as substr throws when its start lies past the end.
  const size_t cursor = std::min<uint64_t>(q.cursor, q.sql_input.size());
  std::vector<Span> spans{{q.sql_input.substr(0, cursor), {}}};
  if (input) {
    // The caret covers the whole code point under the cursor, so a multi-byte character is not
    // split between spans. At the end of the text next stays equal to cursor and a highlighted
    // space serves as the caret.
    size_t next = cursor;
    if (next < q.sql_input.size()) next_code_point(q.sql_input, next);
    spans.push_back({next > cursor ? q.sql_input.substr(cursor, next - cursor) : " ", caret});
    spans.push_back({q.sql_input.substr(next), {}});
  } else {
    spans.push_back({q.sql_input.substr(cursor), {}});
  }
  Paragraph{{Line(std::move(spans), white)}}.render(block.inner(area), buffer);
}

// Needs q.results to be set, which render_query_tab has checked by the time it calls this.
void render_table(QueryState& q, const Rect& area, CellBuffer& buffer) {
  const QueryResults& results = *q.results;
  // The last column is set aside for the scrollbar even when there is a single page, so the table
  // keeps its width as the page count changes.
  const std::vector<Rect> parts = split_horizontal(area, {Constraint::min(0), Constraint::length(1)});
  Table table;
  table.highlight = Style{}.with_bg(colors::dark_gray);
  TableRow header{{}, Style{}.with_bold()};
  for (size_t c = 0; c < results.column_names.size(); ++c) {
    const std::string& name = results.column_names[c];
    // The minimum width is the name's length in bytes, at least 7, plus 3, which leaves room for
    // the sort arrow: "id" gets 10 and "timestamp" 12. The cap of 1000 keeps a huge name from
    // wrapping in the 16-bit cast.
    table.widths.push_back(Constraint::min(static_cast<uint16_t>(std::min<size_t>(std::max<size_t>(name.size(), 7) + 3, 1000))));
    std::string text = name;
    if (q.sort_column == c && q.sort_direction == SortDirection::Asc) text += " ▲";
    if (q.sort_column == c && q.sort_direction == SortDirection::Desc) text += " ▼";
    const bool selected = q.focus == QueryFocus::Results && q.selected_column == c;
    header.cells.emplace_back(std::move(text), selected ? Style{colors::black, colors::cyan, true} : Style{}.with_fg(colors::green));
  }
  table.header = std::move(header);
  for (const std::vector<std::string>& row : results.rows) {
    TableRow cells;
    for (size_t c = 0; c < row.size(); ++c) {
      const std::string text = row[c].size() >= 31 ? cut_bytes(row[c], 27) : row[c];
      cells.cells.emplace_back(text, q.sort_column == c ? Style{}.with_fg(colors::cyan) : Style{});
    }
    table.rows.push_back(std::move(cells));
  }
  table.render(parts[0], buffer, &q.table);
  // The bar stands for pages, not for rows within the page.
  if (q.total_pages() > 1) Scrollbar{}.render(parts[1], buffer, {q.total_pages(), q.page, 1});
}

}  // namespace

void render_query_tab(AppState& app, const Rect& area, CellBuffer& buffer) {
  QueryState& q = app.query_tab;
  const std::vector<Rect> parts = split_vertical(area, {Constraint::length(5), Constraint::min(10)});
  render_sql_box(q, parts[0], buffer);
  const Block block = focus_block(results_title(q), q.focus == QueryFocus::Results);
  block.render(parts[1], buffer);
  const Rect inner = block.inner(parts[1]);
  // An error goes first here as in the title, so both agree when older results are still held.
  if (q.error) {
    // The engine's messages come in several lines; each starts a line here.
    Paragraph{text_lines(*q.error, Style{}.with_fg(colors::red)), true, true}.render(inner, buffer);
  } else if (!q.results) {
    Paragraph{text_lines("Enter a SQL query above and press Enter to execute.\nThe table is available as 'data'.\n\n"
                         "Example: SELECT * FROM data WHERE column > 10 LIMIT 100",
                         Style{}.with_fg(colors::gray))}
        .render(inner, buffer);
  } else if (q.results->batch_count == 0 || q.results->row_count == 0) {
    Paragraph{{Line("Query returned no results.", Style{}.with_fg(colors::yellow))}}.render(inner, buffer);
  } else {
    render_table(q, inner, buffer);
  }
}

}  // namespace tarnel::tui::browse

/*
 * Draws the Layouts tab: a fixed box of facts about the layout under the cursor, and below it
 * either the array of a flat layout or the list of child layouts. A flat layout that is a stats
 * table is shown as rows of values, another one as its encoding tree beside its statistics.
 * Nothing here loads the array or its FlatBuffer size; until the state holds the array, a
 * placeholder stands in its place. Drawing the children also records in the state which of them
 * match the search.
 */
#include <fmt/format.h>

#include "browse/byte_size.hpp"
#include "browse/ui/render.hpp"
#include "browse/widgets/block.hpp"
#include "browse/widgets/list.hpp"
#include "browse/widgets/matcher.hpp"
#include "browse/widgets/paragraph.hpp"
#include "browse/widgets/table.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/display/tree_display.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"

namespace tarnel::tui::browse {
namespace {

// Every block of the tab: rounded, in dark gray.
Block titled(const char* title) {
  Block block;
  block.border = kRoundedBorder;
  block.border_style = Style{}.with_fg(colors::dark_gray);
  block.title = Line(title);
  return block;
}

std::string aggregates_line(const ZonedLayout& zoned) {
  std::string line = "Aggregates: ";
  for (const std::string& name : aggregate_names(zoned.schema())) line += name + " ";
  return line;
}

// Gives five fixed lines, then up to two for a flat layout or one for a zoned one, then the last
// move's error if there is one. That is 5 + 2 + 1 = 8 lines at most, which just fills the 10-row
// info box less its two border rows. A further line needs a taller box in render_layouts_tab.
std::vector<Line> info_lines(const AppState& app) {
  const LayoutRef& layout = app.cursor.layout();
  const Style bold = Style{}.with_bold();
  std::vector<Line> lines{
      Line(fmt::format("Kind: {}", layout->encoding_id().as_str()), bold),
      Line(fmt::format("Row Count: {}", layout->row_count()), bold),
      Line(fmt::format("Schema: {}", layout->dtype().to_string()), bold.with_fg(colors::green)),
      Line(fmt::format("Children: {}", layout->nchildren()), bold),
      Line(fmt::format("Segment data size: {}", byte_size_text(app.cursor.total_size())), bold)};
  if (layout->as<FlatLayout>()) {
    if (app.flatbuffer_size) lines.emplace_back(fmt::format("FlatBuffer Size: {}", byte_size_text(*app.flatbuffer_size)));
    lines.emplace_back(app.cursor.flat_metadata_text());
  } else if (const auto* zoned = layout->as<ZonedLayout>()) {
    lines.emplace_back(aggregates_line(*zoned));
  }
  if (app.move_error) lines.emplace_back(terminal_text(*app.move_error), Style{}.with_fg(colors::red));
  return lines;
}

std::string precision_value_text(const StatValue& value) {
  switch (value.precision) {
    case Precision::Exact: return value.value.to_string();
    case Precision::Inexact: return "~" + value.value.to_string();
    case Precision::Absent: return "{empty}";
  }
  // Reached only when precision holds a value outside the three enumerators; the switch has no
  // default.
  return "{empty}";
}

// Turns the struct array into canonical form, then each of its fields, and reads the cells one by
// one. The table is drawn only at the very end, so a failure at any step leaves just a red message
// in the area and never half a table.
void render_zone_table(const AppState& app, const ArrayRef& array, const Rect& area, CellBuffer& buffer) {
  ExecutionCtx ctx(app.session);
  const DType& dtype = array.dtype();
  // Returns void, so that a failing step can report and leave the function in one `return
  // fail(...)`.
  auto fail = [&](const std::string& what, const TarnelError& error) {
    Paragraph{{Line(what + ": " + error.to_string(), Style{}.with_fg(colors::red))}, true, true}.render(area, buffer);
  };
  // Checked before anything is executed, because as_struct_fields below relies on a struct type.
  if (!dtype.is_struct()) {
    fail("failed to canonicalize stats array to StructArray", TarnelError::other(dtype.to_string()));
    return;
  }
  auto canonical = execute_until_canonical(array, ctx);
  if (!canonical.ok()) return fail("failed to canonicalize stats array to StructArray", canonical.error());
  const FieldNames& names = dtype.as_struct_fields().names();
  const ArraySlots& slots = canonical->slots();
  std::vector<ArrayRef> columns;
  for (size_t f = 0; f < names.size(); ++f) {
    // Field f sits in slot f + 1, so three fields need at least four slots. The check comes before
    // the access and reports the number of the field whose slot is absent.
    if (f + 1 >= slots.size()) return fail("StructArray field slot", TarnelError::other(std::to_string(f)));
    auto column = execute_until_canonical(slots[f + 1], ctx);
    if (!column.ok()) return fail("failed to canonicalize field array", column.error());
    columns.push_back(std::move(column).value());
  }
  Table table;
  TableRow header{{Line("chunk")}, Style{Color::rgb(206, 229, 98), colors::dark_gray}};
  for (const FieldName& name : names) header.cells.emplace_back(std::string(name.view()));
  table.header = std::move(header);
  // One width more than there are fields, for the leading "chunk" column that holds the row
  // number.
  table.widths.assign(names.size() + 1, Constraint::min(6));
  // Rows beyond the height of the area could not be seen, so they are not read: 5000 rows in an
  // area 20 high cost 20 scalar_at calls per column, not 5000. This matters because the table is
  // built anew on each draw.
  const uint64_t shown = std::min<uint64_t>(canonical->len(), area.height);
  for (uint64_t row = 0; row < shown; ++row) {
    TableRow cells{{Line(std::to_string(row))}, {}};
    for (const ArrayRef& column : columns) {
      auto value = column.scalar_at(row, ctx);
      if (!value.ok()) return fail("scalar_at failed", value.error());
      cells.cells.emplace_back(value->to_string());
    }
    table.rows.push_back(std::move(cells));
  }
  table.render(area, buffer);
}

// Splits the area 70 to 30 between the encoding tree and the statistics. Only the tree follows
// app.array_scroll; the statistics table is drawn without a scroll position.
void render_array(const AppState& app, const ArrayRef& array, const Rect& area, CellBuffer& buffer) {
  const std::vector<Rect> halves = split_horizontal(area, {Constraint::percent(70), Constraint::percent(30)});
  Table stats;
  stats.header = TableRow{{Line("Name"), Line("Value")}, Style{}.with_bold()};
  stats.widths = {Constraint::min(6), Constraint::min(6)};
  const StatsSet set = array.statistics().to_owned();
  for (const StatsSet::Entry& entry : set.iter()) {
    if (!stat_dtype(entry.stat, array.dtype())) continue;  // no sound value for this type
    stats.rows.push_back({{Line(std::string(stat_name(entry.stat))), Line(precision_value_text(entry.value))}, {}});
  }
  const Block tree_block = titled("Encoding Tree Display");
  const Block stats_block = titled("Statistics");
  tree_block.render(halves[0], buffer);
  stats_block.render(halves[1], buffer);
  Paragraph tree{text_lines(TreeDisplay::with_all_extractors(array).to_string()), true, false, app.array_scroll};
  tree.render(tree_block.inner(halves[0]), buffer);
  stats.render(stats_block.inner(halves[1]), buffer);
}

// Lists the child layouts, narrowed to those whose name matches the search filter, and leaves the
// matching mask in app.search_matches. The mask has one entry per child while the list has one row
// per match. If children 0 and 2 of three match, the mask is {true, false, true} and the second
// row of the list stands for child 2.
void render_children(AppState& app, const Rect& area, CellBuffer& buffer) {
  const LayoutRef& layout = app.cursor.layout();
  std::vector<Line> names;
  if (app.search_filter.empty()) {
    for (size_t i = 0; i < layout->nchildren(); ++i) names.emplace_back(layout->child_type(i).name());
    // Without a filter list rows and child indexes agree, so a mask left from an earlier search
    // has to go.
    app.search_matches.reset();
  } else {
    std::vector<bool> mask(layout->nchildren(), false);
    for (size_t i = 0; i < layout->nchildren(); ++i) {
      std::string name = layout->child_type(i).name();
      if (!subsequence_match(name, app.search_filter)) continue;
      mask[i] = true;
      names.emplace_back(std::move(name));
    }
    app.search_matches = std::move(mask);
  }
  const Block block = titled("Child Layouts");
  block.render(area, buffer);
  List list{std::move(names), Style{colors::ink, colors::accent, true}};
  list.render(block.inner(area), buffer, app.layout_list);
}

}  // namespace

// The info box keeps its 10 rows and the lower part takes the rest. A layout that is neither flat
// nor has children leaves the lower part undrawn.
void render_layouts_tab(AppState& app, const Rect& area, CellBuffer& buffer) {
  const std::vector<Rect> parts = split_vertical(area, {Constraint::length(10), Constraint::min(1)});
  const Block info = titled("Layout Info");
  info.render(parts[0], buffer);
  Paragraph{info_lines(app)}.render(info.inner(parts[0]), buffer);
  const LayoutRef& layout = app.cursor.layout();
  if (layout->as<FlatLayout>()) {
    const Block array_info = titled("Array Info");
    // Has to come before the branches below, which dereference flat_array.
    if (!app.flat_array) {
      Paragraph{{Line("Loading array data...", Style{}.with_fg(colors::dark_gray))}}.render(parts[1], buffer);
      return;
    }
    array_info.render(parts[1], buffer);
    if (app.cursor.is_stats_table()) {
      render_zone_table(app, *app.flat_array, array_info.inner(parts[1]), buffer);
    } else {
      render_array(app, *app.flat_array, array_info.inner(parts[1]), buffer);
    }
    return;
  }
  if (layout->nchildren() > 0) render_children(app, parts[1], buffer);
}

}  // namespace tarnel::tui::browse

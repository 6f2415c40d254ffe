/*
 * Flattens a layout tree into a list of segments for each column, then renders that list as JSON.
 * A recursive walk carries the column path, the path inside the column and the row offset down the
 * tree, and files segment specs by column name. The second stage consumes that tree, follows the
 * order in which the walk met the columns, and lays out each one's segments by byte position. The
 * last stage only formats.
 */
#include "tarnel/tui/segment_tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

namespace tarnel::tui {
namespace {

struct Walk {
  const std::vector<SegmentSpec>& specs;
  SegmentTree& tree;
};

// Only an absent prefix drops the dot: an empty one still counts, so "" and "x" give ".x".
std::string joined(const std::optional<std::string>& prefix, const std::string& name) {
  return prefix ? *prefix + "." + name : name;
}

// `row_offset` is absolute: a chunk at 20 inside a chunk at 100 passes 120 down. Children are
// walked before the layout's own segments are filed, and the first error ends the whole walk.
TarnelResult<void> collect_segments(const Layout& layout, const std::optional<std::string>& column,
                                    const std::optional<std::string>& sub_path, uint64_t row_offset, Walk& walk) {
  TN_ASSIGN_OR_RETURN(std::vector<LayoutRef> children, layout.children());
  std::vector<LayoutChildType> types = layout.child_types();
  for (size_t i = 0; i < children.size() && i < types.size(); ++i) {
    const LayoutChildType& type = types[i];
    switch (type.kind()) {
      case LayoutChildType::Kind::Field: {
        // Field "b" under column "a" becomes "a.b", and its inner path starts afresh.
        std::string child_column = joined(column, type.name());
        walk.tree.column_order.push_back(child_column);
        TN_TRY(collect_segments(*children[i], child_column, std::nullopt, row_offset, walk));
        break;
      }
      case LayoutChildType::Kind::Transparent:
        TN_TRY(collect_segments(*children[i], column, joined(sub_path, type.name()), row_offset, walk));
        break;
      case LayoutChildType::Kind::Auxiliary:
        // Rows here are counted from 0, wherever the parent starts.
        TN_TRY(collect_segments(*children[i], column, joined(sub_path, type.name()), 0, walk));
        break;
      case LayoutChildType::Kind::Chunk:
        TN_TRY(collect_segments(*children[i], column, joined(sub_path, type.name()), row_offset + type.row_offset(),
                                walk));
        break;
    }
  }
  // The lookup creates the entry, so a column without segments is still reported, with an empty
  // list.
  auto& filed = walk.tree.segments_by_column[column.value_or("root")];
  for (SegmentId id : layout.segment_ids()) {
    // An id past the footer's list is corruption, never an index out of bounds.
    if (id.value() >= walk.specs.size()) {
      return TarnelError::other(fmt::format("Footer is corrupt: a {} layout lists {}, but the footer has {} segments",
                                            layout.encoding_id().as_str(), id.to_string(), walk.specs.size()));
    }
    filed.push_back({sub_path.value_or("<unnamed>"), walk.specs[id.value()], row_offset, layout.row_count()});
  }
  return {};
}

}  // namespace

// On failure the tree keeps what was filed so far; with a null `failure` the caller cannot tell it
// is partial.
SegmentTree build_segment_tree(const LayoutRef& root, const std::vector<SegmentSpec>& specs,
                               std::optional<TarnelError>* failure) {
  SegmentTree tree;
  Walk walk{specs, tree};
  auto result = collect_segments(*root, std::nullopt, std::nullopt, 0, walk);
  if (!result.ok() && failure != nullptr) *failure = std::move(result).take_error();
  return tree;
}

// Fields that share a name share one entry, reported whole at the first place.
std::vector<ColumnSegments> column_segments(SegmentTree tree) {
  std::vector<ColumnSegments> out;
  for (const std::string& name : tree.column_order) {
    auto entry = tree.segments_by_column.find(name);
    if (entry == tree.segments_by_column.end()) continue;  // listed at an earlier place
    std::vector<SegmentInfo> infos = std::move(entry->second);
    tree.segments_by_column.erase(entry);
    std::stable_sort(infos.begin(), infos.end(),
                     [](const SegmentInfo& a, const SegmentInfo& b) { return a.spec.offset < b.spec.offset; });
    ColumnSegments column{name, {}};
    uint64_t running_end = 0;
    for (const SegmentInfo& info : infos) {
      const uint64_t offset = info.spec.offset;
      // Zero for the first segment and for an overlap, where the subtraction would wrap. After
      // bytes 8 to 18, a segment at 24 has a gap of 6.
      const uint64_t gap = running_end != 0 && offset >= running_end ? offset - running_end : 0;
      // The footer's specs were checked against the file size, so this cannot wrap.
      running_end = offset + info.spec.length;
      column.segments.push_back({info.name, info.row_offset, info.row_count, offset, info.spec.length,
                                 info.spec.alignment.bytes(), gap});
    }
    out.push_back(std::move(column));
  }
  return out;
}

nlohmann::ordered_json segments_json(const std::vector<ColumnSegments>& columns) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ColumnSegments& column : columns) {
    // Made an array explicitly, since a default value would print as null when the column is
    // empty.
    nlohmann::ordered_json segments = nlohmann::ordered_json::array();
    for (const SegmentRow& row : column.segments) {
      nlohmann::ordered_json s;
      s["name"] = row.name;
      s["row_offset"] = row.row_offset;
      s["row_count"] = row.row_count;
      s["byte_offset"] = row.byte_offset;
      s["byte_length"] = row.byte_length;
      s["alignment"] = row.alignment;
      s["byte_gap"] = row.byte_gap;
      segments.push_back(std::move(s));
    }
    nlohmann::ordered_json entry;
    entry["name"] = column.name;
    entry["segments"] = std::move(segments);
    list.push_back(std::move(entry));
  }
  nlohmann::ordered_json doc;
  doc["columns"] = std::move(list);
  return doc;
}

}  // namespace tarnel::tui

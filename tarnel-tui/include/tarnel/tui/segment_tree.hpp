#pragma once
// A file's segments grouped by column: for each column (a dotted path of
// struct field names, in the order met) the segments of the layouts below it,
// each named by the path from the column down to the layout that lists it.
// Shared by the segments command and the browser's Segments tab.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/error/error.hpp"
#include "tarnel/file/footer/format.hpp"
#include "tarnel/layout/layout.hpp"

namespace tarnel::tui {

struct SegmentInfo {
  std::string name;  // sub-path below the column, or "<unnamed>"
  SegmentSpec spec;
  uint64_t row_offset = 0;
  uint64_t row_count = 0;
};

struct SegmentTree {
  std::vector<std::string> column_order;  // may repeat a name
  // Segments above every struct field are filed under "root".
  std::map<std::string, std::vector<SegmentInfo>> segments_by_column;
};

struct SegmentRow {
  std::string name;
  uint64_t row_offset = 0;
  uint64_t row_count = 0;
  uint64_t byte_offset = 0;
  uint32_t byte_length = 0;
  uint64_t alignment = 1;
  uint64_t byte_gap = 0;
};

struct ColumnSegments {
  std::string name;
  std::vector<SegmentRow> segments;  // by byte offset
};

// The walk stops at the first layout whose children cannot be decoded, or
// that lists a segment the footer does not have (corruption), and the tree
// keeps what was filed before; what stopped it is reported in `failure`.
SegmentTree build_segment_tree(const LayoutRef& root, const std::vector<SegmentSpec>& specs,
                               std::optional<TarnelError>* failure = nullptr);

// Each column once, at its first place, its segments sorted by offset with
// the bytes left free before each.
std::vector<ColumnSegments> column_segments(SegmentTree tree);

// {"columns": [...]}
nlohmann::ordered_json segments_json(const std::vector<ColumnSegments>& columns);

}  // namespace tarnel::tui

#pragma once
// Everything the browser knows between two frames.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browse/query_state.hpp"
#include "browse/ui/segment_map.hpp"
#include "browse/widgets/selection.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/file/footer/file_layout.hpp"
#include "tarnel/file/open/tarnel_file.hpp"
#include "tarnel/layout/layout.hpp"

namespace tarnel::tui::browse {

enum class Tab : uint8_t { Layout = 0, Segments = 1, Query = 2 };

// A place in the layout tree. Immutable: moving builds a new cursor, walking
// from the root again.
class LayoutCursor {
 public:
  // Fails with "Failed to get child layout" when a child on the way cannot be built.
  static TarnelResult<LayoutCursor> new_with_path(const FileLayout& footer, SegmentSourceRef source,
                                                  std::vector<uint64_t> path);
  TarnelResult<LayoutCursor> child(uint64_t index) const;
  // The root's parent is the root.
  TarnelResult<LayoutCursor> parent() const;

  const LayoutRef& layout() const { return layout_; }
  const std::vector<uint64_t>& path() const { return path_; }
  const FileLayout& footer() const { return *footer_; }
  const SegmentSourceRef& segment_source() const { return source_; }

  // Whether this is child 1 (the zone map) of a zoned layout.
  bool is_stats_table() const;
  // Bytes of the segments of this layout and of every layout beneath; a
  // segment the footer does not list counts 0.
  uint64_t total_size() const;
  // Only for a flat layout.
  std::string flat_metadata_text() const;

 private:
  std::shared_ptr<const FileLayout> footer_;
  SegmentSourceRef source_;
  std::vector<uint64_t> path_;
  LayoutRef layout_;
};

// The segment identifiers of `layout` and every layout beneath it, depth
// first, each layout before its children.
std::vector<uint32_t> subtree_segment_ids(const LayoutRef& layout);

struct AppState {
  LayoutCursor cursor;
  SelectionState layout_list{0, 0};
  // The byte length of the root node's metadata in the flat layout's
  // array message, and the number of buffers the message describes.
  std::optional<uint64_t> flatbuffer_size;
  std::optional<uint64_t> flat_buffer_count;
  QueryState query_tab;
  std::string search_filter;
  std::string file_path;
  std::optional<std::vector<bool>> search_matches;
  SegmentMapState segments_view;
  TarnelSession session;
  std::optional<ArrayRef> flat_array;
  // Why the last move was refused (a child that cannot be built).
  std::optional<std::string> move_error;
  uint16_t array_scroll = 0;
  bool search_active = false;
  Tab current_tab = Tab::Layout;

  static TarnelResult<AppState> open(const TarnelSession& session, const std::string& path);
  static AppState from_file(const TarnelSession& session, const TarnelFile& file, std::string path);

  void reset_layout_view();
  void clear_search();
  // Moves to `next` when it could be built; otherwise keeps the cursor and
  // records why.
  void move_to(TarnelResult<LayoutCursor> next);
  bool at_flat_layout() const;
  // Reads the whole array of the flat layout under the cursor and the facts
  // of its segment. Fails with the step that failed as context; what the
  // steps before it stored stays.
  TarnelResult<void> load_flat_data();
  // Loads the flat layout under the cursor unless it is loaded already or
  // the cursor is at another kind of layout.
  TarnelResult<void> load_if_flat();
};

}  // namespace tarnel::tui::browse

#pragma once
// The text form of a layout tree: one line per node (kind, type, child count;
// in the verbose form also metadata size, rows and segments), children under
// their role names, drawn with tree glyphs.

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/awaitable.hpp>

#include "tarnel/layout/layout.hpp"
#include "tarnel/layout/segments/segment_source.hpp"

namespace tarnel {

class DisplayLayoutTree {
 public:
  // The plain form (`Layout::display_tree`).
  explicit DisplayLayoutTree(LayoutRef layout) : layout_(std::move(layout)) {}
  // The verbose form, with the data buffer sizes of every flat layout's
  // segment read through `source`.
  static asio::awaitable<TarnelResult<DisplayLayoutTree>> with_segment_sizes(LayoutRef layout,
                                                                             SegmentSourceRef source);

  // The whole text, or the error of the first child that cannot be decoded.
  TarnelResult<std::string> try_to_string() const;
  // The whole text; a tree that cannot be built gives "Error building layout tree: " and the error.
  std::string to_string() const;

 private:
  using SizeMap = std::unordered_map<SegmentId, std::vector<uint64_t>>;
  DisplayLayoutTree(LayoutRef layout, SizeMap sizes)
      : layout_(std::move(layout)), segment_buffer_sizes_(std::move(sizes)), verbose_(true) {}

  std::string node_line(const Layout& node) const;
  TarnelResult<void> write_children(const Layout& node, const std::string& prefix, std::string& out) const;

  LayoutRef layout_;
  std::optional<SizeMap> segment_buffer_sizes_;
  bool verbose_ = false;
};

// The segments whose buffer sizes the verbose form needs, depth first.
TarnelResult<void> collect_segment_ids(const Layout& layout, std::vector<SegmentId>& ids);

// The lengths of the buffers of the serialized array in segment `id`, in
// order. The request is made at the call, before the answer is awaited.
asio::awaitable<TarnelResult<std::vector<uint64_t>>> fetch_segment_buffer_sizes(const SegmentSourceRef& source,
                                                                                 SegmentId id);

}  // namespace tarnel

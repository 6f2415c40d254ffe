#pragma once
// An owned copy of what the tree command prints of a layout and of every
// layout beneath it, so the JSON writer never touches a layout.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnel/layout/layout.hpp"

namespace tarnel::tui {

struct NamedLayoutTreeNode;

struct LayoutTreeNode {
  std::string encoding;
  std::string dtype;
  std::vector<uint32_t> segment_ids;
  std::vector<NamedLayoutTreeNode> children;
  uint64_t row_count = 0;
  size_t metadata_bytes = 0;

  // The first child that cannot be decoded, anywhere below, ends the build.
  static TarnelResult<LayoutTreeNode> from_layout(const LayoutRef& layout);

  // {"encoding", "dtype", "row_count", "metadata_bytes", "segment_ids",
  // "children"}; each child has "name" first.
  nlohmann::ordered_json to_json() const;
};

struct NamedLayoutTreeNode {
  // The chunk index in brackets, the field name, or the child's role name.
  std::string name;
  LayoutTreeNode node;
};

}  // namespace tarnel::tui

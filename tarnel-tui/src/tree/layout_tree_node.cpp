/*
 * Copies a layout and everything beneath it into plain values, then renders that copy as ordered
 * JSON. from_layout walks the layouts depth first and can fail at any level, while to_json reads
 * only the finished copy and so returns no error.
 */
#include "tree/layout_tree_node.hpp"

#include <fmt/format.h>

namespace tarnel::tui {
namespace {

void write_fields(const LayoutTreeNode& node, nlohmann::ordered_json& out) {
  out["encoding"] = node.encoding;
  out["dtype"] = node.dtype;
  out["row_count"] = node.row_count;
  out["metadata_bytes"] = node.metadata_bytes;
  out["segment_ids"] = node.segment_ids;
  // Made an array up front so that a node without children prints [] rather than null.
  nlohmann::ordered_json children = nlohmann::ordered_json::array();
  for (const NamedLayoutTreeNode& child : node.children) {
    nlohmann::ordered_json entry;
    entry["name"] = child.name;
    // The name is already in the entry, and ordered_json keeps insertion order, so these fields
    // land after it.
    write_fields(child.node, entry);
    children.push_back(std::move(entry));
  }
  out["children"] = std::move(children);
}

}  // namespace

TarnelResult<LayoutTreeNode> LayoutTreeNode::from_layout(const LayoutRef& layout) {
  TN_ASSIGN_OR_RETURN(std::vector<LayoutRef> children, layout->children());
  const std::vector<LayoutChildType> types = layout->child_types();
  // Pairing up to the shorter list would drop children without a word.
  if (children.size() != types.size()) {
    return TarnelError::other(fmt::format("Layout {} has {} children but {} child types",
                                          layout->encoding_id().as_str(), children.size(), types.size()));
  }
  LayoutTreeNode node;
  for (size_t i = 0; i < children.size(); ++i) {
    TN_ASSIGN_OR_RETURN(LayoutTreeNode child, from_layout(children[i]));
    // The size check above keeps types[i] in range, and the shared index ties each name to its
    // child.
    node.children.push_back({types[i].name(), std::move(child)});
  }
  node.encoding = std::string(layout->encoding_id().as_str());
  node.dtype = layout->dtype().to_string();
  node.row_count = layout->row_count();
  node.metadata_bytes = layout->metadata().size();
  for (SegmentId id : layout->segment_ids()) node.segment_ids.push_back(id.value());
  return node;
}

nlohmann::ordered_json LayoutTreeNode::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  write_fields(*this, out);
  return out;
}

}  // namespace tarnel::tui

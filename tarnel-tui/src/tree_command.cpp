// `tn tree layout FILE [-v] [--json]`; the array mode comes with the scan.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "open_file.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/display.hpp"
#include "tarnel/tui/commands.hpp"

namespace tarnel::tui {
namespace {

// Writes by length, so a null byte inside the text does not cut it short. No newline is added;
// callers append their own.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// "encoding", "dtype", "row_count", "metadata_bytes", "segment_ids", "children";
// a child has "name" first. Reads no segment.
TarnelResult<nlohmann::ordered_json> layout_tree_node(const Layout& layout, const std::string* name) {
  nlohmann::ordered_json node;
  // The root comes with a null name and gets no "name" key. ordered_json keeps insertion order, so
  // this has to precede the other fields.
  if (name != nullptr) node["name"] = *name;
  node["encoding"] = std::string(layout.encoding_id().as_str());
  node["dtype"] = layout.dtype().to_string();
  node["row_count"] = layout.row_count();
  node["metadata_bytes"] = layout.metadata().size();
  // An explicit array, so a layout without segments prints [] rather than null.
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (SegmentId id : layout.segment_ids()) ids.push_back(id.value());
  node["segment_ids"] = std::move(ids);
  TN_ASSIGN_OR_RETURN(std::vector<LayoutRef> children, layout.children());
  std::vector<LayoutChildType> types = layout.child_types();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (size_t i = 0; i < children.size() && i < types.size(); ++i) {
    std::string child_name = types[i].name();
    // The pointer to child_name need only last for this call, which copies the string into the
    // child's node. An error at any depth returns from here and discards what was built.
    TN_ASSIGN_OR_RETURN(nlohmann::ordered_json child, layout_tree_node(*children[i], &child_name));
    list.push_back(std::move(child));
  }
  node["children"] = std::move(list);
  return node;
}

CommandResult exec_layout_tree(const TarnelSession& session, const TreeArgs& args) {
  auto file = open_tarnel_file(session, args.file);
  if (!file.ok()) return ErrorReport(file.error());
  const LayoutRef& root = file->footer().root;
  if (args.json) {  // wins over --verbose: nothing is fetched
    auto node = layout_tree_node(*root, nullptr);
    if (!node.ok()) return ErrorReport(node.error());
    // Indents by two spaces and leaves non-ASCII text unescaped. The replace handler puts U+FFFD
    // in place of invalid UTF-8, where the default handler would throw.
    print(node->dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
    return std::monostate{};
  }
  if (args.verbose) {
    // Sizes come through the file's segment source, so this waits on the session's runtime until
    // they are ready.
    auto display = block_on(runtime_handle(session),
                            DisplayLayoutTree::with_segment_sizes(root, file->segment_source()));
    if (!display.ok()) return ErrorReport(display.error());
    print(display->to_string() + "\n");
    return std::monostate{};
  }
  print(DisplayLayoutTree(root).to_string() + "\n");
  return std::monostate{};
}

}  // namespace

CommandResult exec_tree(const TarnelSession& session, const TreeArgs& args) {
  // Tested before the file is opened, so array mode gives this error even for a path that does not
  // exist.
  if (args.mode == TreeMode::Array) {
    return ErrorReport(TarnelError::not_implemented("tree array", "this build of tn (it needs the scan)"));
  }
  return exec_layout_tree(session, args);
}

}  // namespace tarnel::tui

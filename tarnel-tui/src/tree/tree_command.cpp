// `tn tree layout FILE [-v] [--json]` and `tn tree array FILE`.
#include "open_file.hpp"
#include "tarnel/array/display/tree_display.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/display.hpp"
#include "tarnel/tui/commands.hpp"
#include "terminal_output.hpp"
#include "tree/array_tree.hpp"
#include "tree/layout_tree_node.hpp"

namespace tarnel::tui {
namespace {

CommandResult exec_layout_tree(const TarnelSession& session, const TreeArgs& args) {
  auto file = open_tarnel_file(session, args.file);
  if (!file.ok()) return ErrorReport(file.error());
  const LayoutRef& root = file->footer().root;
  if (args.json) {  // wins over --verbose: nothing is fetched
    auto node = LayoutTreeNode::from_layout(root);
    if (!node.ok()) return ErrorReport(node.error());
    return command_result(print_json_document(node->to_json()));
  }
  TarnelResult<DisplayLayoutTree> display = root->display_tree();
  if (args.verbose) {
    display = block_on(runtime_handle(session), DisplayLayoutTree::with_segment_sizes(root, file->segment_source()));
  }
  if (!display.ok()) return ErrorReport(display.error());
  // A child that cannot be decoded fails the command, as it fails the JSON form.
  auto text = display->try_to_string();
  if (!text.ok()) return ErrorReport(text.error());
  return command_result(print_text(*text + "\n"));
}

// There is no JSON form of the array tree: --json prints the same text.
CommandResult exec_array_tree(const TarnelSession& session, const TreeArgs& args) {
  auto file = open_tarnel_file(session, args.file);
  if (!file.ok()) return ErrorReport(file.error());
  auto array = read_whole_file(session, *file);
  if (!array.ok()) return ErrorReport(array.error());
  return command_result(print_text(TreeDisplay::with_all_extractors(std::move(array).value()).to_string() + "\n"));
}

}  // namespace

CommandResult exec_tree(const TarnelSession& session, const TreeArgs& args) {
  if (args.mode == TreeMode::Array) return exec_array_tree(session, args);
  return exec_layout_tree(session, args);
}

}  // namespace tarnel::tui

// `tn segments FILE`: the per-column segment map as JSON.
#include "open_file.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/tui/segment_tree.hpp"
#include "terminal_output.hpp"

namespace tarnel::tui {

CommandResult exec_segments(const TarnelSession& session, const SegmentsArgs& args) {
  auto file = open_tarnel_file(session, args.file);
  if (!file.ok()) return ErrorReport(file.error());
  const FileLayout& footer = file->footer();
  // A layout tree the walk cannot finish fails the command: the columns it
  // filed would pass for the whole file.
  std::optional<TarnelError> failure;
  SegmentTree tree = build_segment_tree(footer.root, *footer.segment_specs, &failure);
  if (failure) return ErrorReport(*failure);
  return command_result(print_json_document(segments_json(column_segments(std::move(tree)))));
}

}  // namespace tarnel::tui

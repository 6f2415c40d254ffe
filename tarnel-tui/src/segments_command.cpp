// `tn segments FILE`: the per-column segment map as JSON.
#include <cstdio>

#include "open_file.hpp"
#include "tarnel/tui/commands.hpp"
#include "tarnel/tui/segment_tree.hpp"

namespace tarnel::tui {

CommandResult exec_segments(const TarnelSession& session, const SegmentsArgs& args) {
  auto file = open_tarnel_file(session, args.file);
  if (!file.ok()) return ErrorReport(file.error());
  const FileLayout& footer = file->footer();
  std::optional<TarnelError> corrupt;
  SegmentTree tree = build_segment_tree(footer.root, *footer.segment_specs, &corrupt);
  if (corrupt) return ErrorReport(*corrupt);
  std::string text = segments_json(column_segments(std::move(tree)))
                         .dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                     "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::monostate{};
}

}  // namespace tarnel::tui

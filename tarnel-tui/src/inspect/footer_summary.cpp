/*
 * Walks the layout tree with a queue, noting for each segment id the dotted path of the layout
 * that lists it, then pairs those paths with the segment specs in footer order. Both passes share
 * one index: a segment's id is its position in the specs. A bad id stops the walk with an error,
 * so no partial summary is returned.
 */
#include "inspect/footer_summary.hpp"

#include <fmt/format.h>

#include <deque>

namespace tarnel::tui::inspect {
namespace {

std::string join_path(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += '.';
    out += names[i];
  }
  return out;
}

}  // namespace

TarnelResult<FooterSummary> summarize_footer(const LayoutRef& root, const std::vector<SegmentSpec>& specs) {
  std::vector<std::optional<std::string>> paths(specs.size());
  std::deque<std::pair<std::vector<std::string>, LayoutRef>> queue;
  queue.emplace_back(std::vector<std::string>{}, root);
  while (!queue.empty()) {
    auto [path, layout] = std::move(queue.front());
    queue.pop_front();
    for (SegmentId id : layout->segment_ids()) {
      // The id indexes `paths` just below, so it must be in range: with 3 specs, ids 0 to 2 pass
      // and 3 is corrupt.
      if (id.value() >= specs.size()) {
        return TarnelError::other(fmt::format("Footer is corrupt: a {} layout lists {}, but the footer has {} segments",
                                              layout->encoding_id().as_str(), id.to_string(), specs.size()));
      }
      // Child "b" of the root's child "a" gives "a.b"; the root's own segments get an empty path,
      // which still differs from none.
      paths[id.value()] = join_path(path);
    }
    auto children = layout->children();
    if (!children.ok()) continue;  // its segments keep no path
    std::vector<LayoutChildType> types = layout->child_types();
    // Stops at the shorter list, so neither index runs past its end.
    for (size_t i = 0; i < children->size() && i < types.size(); ++i) {
      std::vector<std::string> child_path = path;
      child_path.push_back(types[i].name());
      queue.emplace_back(std::move(child_path), (*children)[i]);
    }
  }

  FooterSummary summary;
  summary.total_segments = specs.size();
  for (size_t i = 0; i < specs.size(); ++i) {
    const SegmentSpec& spec = specs[i];
    summary.total_data_size += spec.length;
    summary.segments.push_back(
        {i, spec.offset, spec.offset + spec.length, spec.length, spec.alignment.bytes(), std::move(paths[i])});
  }
  return summary;
}

}  // namespace tarnel::tui::inspect

/*
 * Renders a layout tree as text, one line per node, and gathers the buffer sizes those lines can
 * show. Sizes come from the array tree stored inline in a flat layout when there is one, otherwise
 * from a map that with_segment_sizes fills by reading segments. Without either, a flat node shows
 * just its segment id. Text passes through terminal escaping before it is returned.
 */
#include "tarnel/layout/display.hpp"

#include <numeric>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <tarnel/array/serde/serialized_array.hpp>
#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/flatbuffers/array.hpp>
#include <tarnel/utils/escape.hpp>

#include "tarnel/layout/encoding.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"

namespace tarnel {
namespace {

// The data buffer lengths an inline array tree lists; none when it does not verify.
std::optional<std::vector<uint64_t>> inline_buffer_lengths(const ByteBuffer& tree) {
  BufferHandle handle(tree);
  // The flatbuffer root is read in place, so its bytes must first sit at the alignment the format
  // expects.
  auto aligned = std::move(handle).ensure_aligned(Alignment(fb::kFlatbufferBaseAlignment));
  if (!aligned.ok()) return std::nullopt;
  ByteBuffer bytes = std::move(aligned).value().unwrap_host();
  auto root = fb::root_as_array(bytes.as_slice());
  if (!root.ok() || (*root)->root() == nullptr) return std::nullopt;
  std::vector<uint64_t> lengths;
  // A tree without a buffers vector yields an empty list, not nullopt: the node then shows
  // buffers=[] and a total of 0B instead of falling back to the size map.
  if (const auto* buffers = (*root)->buffers()) {
    for (const auto* descriptor : *buffers) lengths.push_back(descriptor->length());
  }
  return lengths;
}

// Lengths 16 and 8 in segment 3 give "segment 3, buffers=[16B, 8B], total=24B".
std::string buffer_sizes_part(SegmentId id, const std::vector<uint64_t>& lengths) {
  std::vector<std::string> parts;
  parts.reserve(lengths.size());
  for (uint64_t len : lengths) parts.push_back(fmt::format("{}B", len));
  const uint64_t total = std::accumulate(lengths.begin(), lengths.end(), uint64_t{0});
  return fmt::format("segment {}, buffers=[{}], total={}B", id.value(), fmt::join(parts, ", "), total);
}

}  // namespace

std::string DisplayLayoutTree::node_line(const Layout& node) const {
  std::vector<std::string> parts;
  parts.emplace_back(node.encoding_id().as_str());
  parts.push_back("dtype: " + node.dtype().to_string());
  if (node.nchildren() != 0) parts.push_back(fmt::format("children: {}", node.nchildren()));
  if (verbose_) {
    const std::vector<uint8_t> metadata = node.metadata();
    if (!metadata.empty()) parts.push_back(fmt::format("metadata: {} bytes", metadata.size()));
    parts.push_back(fmt::format("rows: {}", node.row_count()));
  }
  if (const auto* flat = node.as<FlatLayout>()) {
    std::optional<std::vector<uint64_t>> lengths;
    if (flat->array_tree()) lengths = inline_buffer_lengths(*flat->array_tree());
    // Reached with no lengths both when there is no inline tree and when the tree did not verify;
    // an id the map lacks leaves the plain segment form.
    if (!lengths && segment_buffer_sizes_) {
      if (auto it = segment_buffer_sizes_->find(flat->segment_id()); it != segment_buffer_sizes_->end()) {
        lengths = it->second;
      }
    }
    parts.push_back(lengths ? buffer_sizes_part(flat->segment_id(), *lengths)
                            : fmt::format("segment: {}", flat->segment_id().value()));
  } else if (verbose_) {
    const std::vector<SegmentId> ids = node.segment_ids();
    if (!ids.empty()) {
      std::vector<uint32_t> raw;
      for (SegmentId id : ids) raw.push_back(id.value());
      parts.push_back(fmt::format("segments: [{}]", fmt::join(raw, ", ")));
    }
  }
  return fmt::format("{}", fmt::join(parts, ", "));
}

// Depth first: a node's line is written before its subtree. The prefix grows by four columns a
// level, with a bar while later siblings follow and blanks under the last child, so the rules line
// up. On an error `out` keeps the lines written so far.
TarnelResult<void> DisplayLayoutTree::write_children(const Layout& node, const std::string& prefix,
                                                     std::string& out) const {
  TN_ASSIGN_OR_RETURN(std::vector<LayoutRef> children, node.children());
  for (size_t i = 0; i < children.size(); ++i) {
    const bool last = i + 1 == children.size();
    out += prefix;
    out += last ? "└── " : "├── ";
    // Names, ids and types come from the file: each line shows them as the
    // browser does, and nothing in them can steer a terminal.
    append_terminal_text(out, node.child_type(i).name() + ": " + node_line(*children[i]));
    out += '\n';
    TN_TRY(write_children(*children[i], prefix + (last ? "    " : "│   "), out));
  }
  return ok();
}

TarnelResult<std::string> DisplayLayoutTree::try_to_string() const {
  std::string out = terminal_text(node_line(*layout_)) + "\n";
  TN_TRY(write_children(*layout_, "", out));
  return out;
}

// For callers that cannot take an error: a child that fails to load replaces the whole tree with
// one error text, not a partial tree.
std::string DisplayLayoutTree::to_string() const {
  TarnelResult<std::string> text = try_to_string();
  if (!text.ok()) return terminal_text("Error building layout tree: " + text.error().to_string(), TerminalLayout::Kept);
  return std::move(text).value();
}

// Lists the segments whose sizes must be read. A flat layout with an inline tree is left out,
// since its lengths are taken from the tree without any read. Ids are appended parent first, and a
// segment shared by several nodes can appear more than once.
TarnelResult<void> collect_segment_ids(const Layout& layout, std::vector<SegmentId>& ids) {
  if (const auto* flat = layout.as<FlatLayout>()) {
    if (!flat->array_tree()) ids.push_back(flat->segment_id());
  } else {
    for (SegmentId id : layout.segment_ids()) ids.push_back(id);
  }
  TN_ASSIGN_OR_RETURN(std::vector<LayoutRef> children, layout.children());
  for (const LayoutRef& child : children) TN_TRY(collect_segment_ids(*child, ids));
  return ok();
}

namespace {

// Takes the future by value, so the coroutine frame owns the request for as long as it is
// suspended.
asio::awaitable<TarnelResult<std::vector<uint64_t>>> buffer_sizes_of(SegmentFuture request) {
  TN_CO_ASSIGN_OR_RETURN(BufferHandle segment, co_await std::move(request));
  TN_CO_ASSIGN_OR_RETURN(ByteBuffer bytes, segment.try_to_host());
  TN_CO_ASSIGN_OR_RETURN(SerializedArray message, SerializedArray::try_from_buffer(std::move(bytes)));
  co_return SerializedArray::buffer_lengths(message.flatbuffer());
}

}  // namespace

// Deliberately a plain function and not a coroutine: request() runs during the call, while the
// body of buffer_sizes_of waits until it is awaited. with_segment_sizes relies on this to have its
// requests made up front; with a co_await here they would go out one by one.
asio::awaitable<TarnelResult<std::vector<uint64_t>>> fetch_segment_buffer_sizes(const SegmentSourceRef& source,
                                                                                 SegmentId id) {
  return buffer_sizes_of(source->request(id));
}

asio::awaitable<TarnelResult<DisplayLayoutTree>> DisplayLayoutTree::with_segment_sizes(LayoutRef layout,
                                                                                     SegmentSourceRef source) {
  std::vector<SegmentId> ids;
  TN_CO_TRY(collect_segment_ids(*layout, ids));
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Every request is made before the first answer is awaited, so the source
  // can schedule them together.
  std::vector<asio::awaitable<TarnelResult<std::vector<uint64_t>>>> fetches;
  fetches.reserve(ids.size());
  for (SegmentId id : ids) fetches.push_back(fetch_segment_buffer_sizes(source, id));
  SizeMap sizes;
  for (size_t i = 0; i < ids.size(); ++i) {
    // One segment that cannot be read or parsed fails the whole call, and no tree is returned.
    TN_CO_ASSIGN_OR_RETURN(std::vector<uint64_t> lengths, co_await std::move(fetches[i]));
    sizes[ids[i]] = std::move(lengths);
  }
  co_return DisplayLayoutTree(std::move(layout), std::move(sizes));
}

DisplayLayoutTree Layout::display_tree() const { return DisplayLayoutTree(to_layout_ref()); }

}  // namespace tarnel

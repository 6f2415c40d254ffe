/*
 * Keeps the browser's place in a file's layout tree and the data loaded for that place. A move
 * asks the current LayoutCursor for child() or parent(), which both rebuild a cursor from the root
 * through new_with_path(), and hands the result to AppState::move_to(). A successful move drops
 * the array and segment facts of the old layout. load_if_flat() must therefore run after a move;
 * it reads them again through two coroutines that it waits for with block_on().
 */
#include "browse/app_state.hpp"

#include <fmt/format.h>

#include "open_file.hpp"
#include "tarnel/utils/utf8.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/io/runtime.hpp"
#include "tarnel/io/session.hpp"
#include "tarnel/layout/layouts/flat/flat_layout.hpp"
#include "tarnel/layout/layouts/zoned/zoned_layout.hpp"
#include "tarnel/layout/mask_future.hpp"

namespace tarnel::tui::browse {
namespace {

// Holds the reader while its projection runs.
asio::awaitable<TarnelResult<ArrayRef>> read_all(LayoutReaderRef reader, uint64_t rows) {
  // The range and the all-true mask have the same length and leave no row out, so `rows` must be
  // the layout's row count.
  auto future = reader->evaluate_projection(RowRange{0, rows}, root(), MaskFuture::new_true(rows));
  if (!future.ok()) co_return std::move(future).take_error().with_context("Failed to construct projection");
  auto array = co_await std::move(future).value();
  if (!array.ok()) co_return std::move(array).take_error().with_context("Failed to read flat array");
  co_return array;
}

struct SegmentFacts {
  uint64_t root_metadata_size = 0;
  uint64_t buffer_count = 0;
};

// What the layout's segment says of its array message: the byte length of
// the root node's metadata (0 when it carries none) and the number of
// buffers the message describes.
asio::awaitable<TarnelResult<SegmentFacts>> segment_facts(LayoutRef held, SegmentSourceRef source,
                                                          TarnelSession session) {
  // The caller must pass a flat layout: as<FlatLayout>() gives null for other kinds and the result
  // is dereferenced at once. `layout` points into `held`, which the coroutine owns by value across
  // the co_await.
  const FlatLayout* layout = held->as<FlatLayout>();
  auto bytes = co_await source->request(layout->segment_id());
  if (!bytes.ok()) co_return std::move(bytes).take_error().with_context("Failed to read segment");
  auto message = layout->array_tree() ? SerializedArray::split_buffers(*layout->array_tree(), std::move(bytes).value())
                                      : SerializedArray::try_from_handle(*bytes);
  if (!message.ok()) co_return std::move(message).take_error().with_context("Failed to parse segment");
  co_return SegmentFacts{message->root(layout->array_ctx(), std::move(session)).metadata().size(),
                         message->buffers().size()};
}

}  // namespace

// The cursor keeps its own copy of the footer behind a shared_ptr, so it does not depend on the
// caller's object. An empty path gives the root and cannot fail, which from_file() relies on.
TarnelResult<LayoutCursor> LayoutCursor::new_with_path(const FileLayout& footer, SegmentSourceRef source,
                                                       std::vector<uint64_t> path) {
  LayoutCursor cursor;
  cursor.footer_ = std::make_shared<const FileLayout>(footer);
  cursor.source_ = std::move(source);
  LayoutRef layout = footer.root;
  // Path {2, 0} means child 2 of the root, then child 0 of that one.
  for (uint64_t index : path) {
    auto child = layout->child(index);
    if (!child.ok()) return std::move(child).take_error().with_context("Failed to get child layout");
    layout = std::move(child).value();
  }
  cursor.path_ = std::move(path);
  cursor.layout_ = std::move(layout);
  return cursor;
}

TarnelResult<LayoutCursor> LayoutCursor::child(uint64_t index) const {
  std::vector<uint64_t> path = path_;
  path.push_back(index);
  return new_with_path(*footer_, source_, std::move(path));
}

TarnelResult<LayoutCursor> LayoutCursor::parent() const {
  std::vector<uint64_t> path = path_;
  if (!path.empty()) path.pop_back();
  return new_with_path(*footer_, source_, std::move(path));
}

bool LayoutCursor::is_stats_table() const {
  if (path_.empty() || path_.back() != 1) return false;
  // A cursor stores no link to its parent, so the parent is rebuilt from the path; if that fails
  // the answer is false.
  auto parent_cursor = parent();
  return parent_cursor.ok() && parent_cursor->layout()->as<ZonedLayout>() != nullptr;
}

std::vector<uint32_t> subtree_segment_ids(const LayoutRef& layout) {
  std::vector<uint32_t> ids;
  DepthFirstTraversal walk(layout);
  while (auto next = walk.next())
    for (SegmentId id : (*next)->segment_ids()) ids.push_back(id.value());
  return ids;
}

uint64_t LayoutCursor::total_size() const {
  uint64_t total = 0;
  const std::vector<SegmentSpec>& specs = *footer_->segment_specs;
  // The id is the index into the footer's segment list: with 3 specs, ids 0 to 2 add their length
  // and id 3 is skipped. An id that occurs twice in the subtree is added twice.
  for (uint32_t id : subtree_segment_ids(layout_))
    if (id < specs.size()) total += specs[id].length;
  return total;
}

std::string LayoutCursor::flat_metadata_text() const {
  const auto* flat = layout_->as<FlatLayout>();
  if (flat && flat->array_tree())
    return fmt::format("Flat Metadata: array_encoding_tree present ({} bytes)", flat->array_tree()->len());
  return "Flat Metadata: array_encoding_tree not present";
}

AppState AppState::from_file(const TarnelSession& session, const TarnelFile& file, std::string path) {
  auto cursor = LayoutCursor::new_with_path(file.footer(), file.segment_source(), {});
  // The values follow the declaration order of AppState's fields, and several neighbours are empty
  // optionals, so a field moved in the struct must move here as well. Fields after move_error keep
  // their defaults.
  return AppState{std::move(cursor).value(), {0, 0}, std::nullopt, std::nullopt, QueryState{}, {}, std::move(path),
                  std::nullopt, SegmentMapState{}, session, std::nullopt, std::nullopt};
}

TarnelResult<AppState> AppState::open(const TarnelSession& session, const std::string& path) {
  TN_ASSIGN_OR_RETURN(TarnelFile file, open_tarnel_file(session, path));
  // The Query tab names the file in SQL text, which a path that is not
  // UTF-8 cannot be part of: its queries then fail and say so there.
  return from_file(session, file, validate_utf8(path) ? std::string() : path);
}

// load_if_flat() takes a set flat_array as already loaded, so leaving it set would keep the old
// layout's array at the new place.
void AppState::reset_layout_view() {
  layout_list = {0, 0};
  array_scroll = 0;
  flat_array.reset();
  flatbuffer_size.reset();
  flat_buffer_count.reset();
}

// Unset matches mean an unfiltered list. search_active is left alone; the key handlers close the
// search line themselves.
void AppState::clear_search() {
  search_filter.clear();
  search_matches.reset();
}

void AppState::move_to(TarnelResult<LayoutCursor> next) {
  if (!next.ok()) {
    move_error = next.error().to_string();
    return;
  }
  move_error.reset();
  cursor = std::move(next).value();
  reset_layout_view();
}

bool AppState::at_flat_layout() const { return cursor.layout()->as<FlatLayout>() != nullptr; }

// Call it at a flat layout only, since segment_facts() relies on that. block_on() holds the
// calling thread until each read ends.
TarnelResult<void> AppState::load_flat_data() {
  const LayoutRef& layout = cursor.layout();
  auto reader = layout->new_reader(ReaderArgs{"", cursor.segment_source(), session, empty_reader_map()});
  if (!reader.ok()) return std::move(reader).take_error().with_context("Failed to create reader");
  TN_ASSIGN_OR_RETURN(flat_array,
                      block_on(runtime_handle(session), read_all(std::move(reader).value(), layout->row_count())));
  TN_ASSIGN_OR_RETURN(SegmentFacts facts,
                      block_on(runtime_handle(session), segment_facts(layout, cursor.segment_source(), session)));
  flatbuffer_size = facts.root_metadata_size;
  flat_buffer_count = facts.buffer_count;
  return {};
}

TarnelResult<void> AppState::load_if_flat() {
  if (!at_flat_layout() || flat_array) return {};
  return load_flat_data();
}

}  // namespace tarnel::tui::browse

/*
 * Turns a layout tree into a flatbuffer and back. Writing is recursive and bottom up. Reading
 * verifies the whole buffer first, then builds just the root; its children are decoded when asked
 * for, each from its table's position in the buffer that the tree shares. An encoding is found in
 * two steps: the table's index gives an id through the layout context, and the id gives a builder
 * through the registry. Ids without a builder become foreign layouts if the caller allows it.
 */
#include "tarnel/layout/serde.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include <tarnel/buffer/buffer_handle.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/flatbuffers/layout.hpp>
#include <tarnel/utils/decimal_text.hpp>
#include <tarnel/utils/utf8.hpp>

#include "tarnel/layout/encoding.hpp"
#include "tarnel/layout/layout_settings.hpp"

namespace tarnel {

namespace {

constexpr uint64_t kDefaultMaxLayoutDepth = 64;
constexpr uint64_t kDefaultMaxLayoutTables = 1'000'000;

// Unset, badly encoded and unparsable text all give the fallback, so a mistyped variable leaves
// the limit at its default instead of failing the read.
uint64_t count_or(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  uint64_t parsed = 0;
  if (text == nullptr || validate_utf8(text).has_value() || parse_u64_decimal(text, parsed).has_value()) return fallback;
  return parsed;
}

}  // namespace

fb::VerifierOptions layout_parse_limits() {
  // The environment is read once, at the first call; changing the variables later in the process
  // has no effect.
  static const fb::VerifierOptions limits = [] {
    fb::VerifierOptions options;
    options.max_depth = count_or("TARNEL_MAX_LAYOUT_DEPTH", kDefaultMaxLayoutDepth);
    options.max_tables = count_or("TARNEL_MAX_LAYOUT_TABLES", kDefaultMaxLayoutTables);
    options.max_apparent_size = uint64_t{1} << 31;
    options.ignore_missing_null_terminator = false;
    return options;
  }();
  return limits;
}

void LayoutSettings::fmt_debug(DebugWriter& w) const {
  w.record("LayoutSettings").field("inline_array_node", inline_array_node).finish();
}

// A session that holds no settings gets the default ones, so callers need not register any.
LayoutSettings layout_settings(const TarnelSession& session) {
  if (auto guard = session.get_opt<LayoutSettings>()) return **guard;
  return LayoutSettings{};
}

namespace {

using FbLayout = fb::layout::Layout;

// What every node of one decoded tree shares.
struct DecodedTree {
  // Owns the bytes that every FbLayout pointer of the tree points into, so such a pointer must not
  // outlive the tree.
  ByteBuffer flatbuffer;
  ReadContext array_ctx;
  ReadContext layout_ctx;
  Registry<LayoutEncodingRef> registry;
  TarnelSession session;
  bool allow_unknown;

  // Nodes are kept as positions in the buffer and turned back into table pointers here;
  // position_of is the reverse.
  const FbLayout* table_at(size_t position) const {
    return fb::table_at<FbLayout>(flatbuffer.as_slice(), position);
  }
  size_t position_of(const FbLayout* table) const { return fb::table_position(flatbuffer.as_slice(), table); }
};

// A child decoded at most once at a time; a failure leaves the cell empty for a retry.
struct ChildCell {
  std::mutex mutex;
  LayoutRef layout;
};

// An absent vector reads as no segments, which matches the writer: it leaves empty vectors out.
std::vector<SegmentId> segments_of(const FbLayout* table) {
  std::vector<SegmentId> out;
  if (const auto* segments = table->segments()) {
    out.reserve(segments->size());
    for (uint32_t s : *segments) out.emplace_back(s);
  }
  return out;
}

// A view into the flatbuffer, not a copy: it is valid while the buffer is.
std::span<const uint8_t> metadata_of(const FbLayout* table) {
  const auto* metadata = table->metadata();
  if (metadata == nullptr) return {};
  return {metadata->data(), metadata->size()};
}

enum class ForeignFrom { Root, Child };

// Builds the node and its whole subtree at once, unlike the lazy path. Descendants become foreign
// too, even those whose encoding is registered, and they are given the dtype of the top node,
// since there is no builder to tell theirs. An index the context can't resolve still fails,
// because a foreign layout needs an id; `from` only picks the wording of that error.
TarnelResult<LayoutRef> build_foreign(const DecodedTree& tree, const FbLayout* table, const DType& dtype,
                                      ForeignFrom from) {
  const uint16_t index = table->encoding();
  const std::optional<Id> id = tree.layout_ctx.resolve(index);
  if (!id) {
    return TarnelError::other(from == ForeignFrom::Root ? fmt::format("Invalid encoding ID: {}", index)
                                                        : fmt::format("Encoding not found: {}", index));
  }
  std::vector<LayoutRef> children;
  if (const auto* fb_children = table->children()) {
    children.reserve(fb_children->size());
    for (const FbLayout* child : *fb_children) {
      TN_ASSIGN_OR_RETURN(LayoutRef built, build_foreign(tree, child, dtype, from));
      children.push_back(std::move(built));
    }
  }
  const auto metadata = metadata_of(table);
  return LayoutRef(ForeignLayout::make(*id, dtype, table->row_count(), {metadata.begin(), metadata.end()},
                                       segments_of(table), std::move(children)));
}

// The children of one table, decoded on demand. Copies made by to_shared use the same cells, so a
// child decoded through one copy is found by the others.
class ViewedLayoutChildren final : public LayoutChildren {
 public:
  ViewedLayoutChildren(std::shared_ptr<const DecodedTree> tree, size_t position)
      : tree_(std::move(tree)), position_(position) {
    const auto* children = tree_->table_at(position_)->children();
    count_ = children == nullptr ? 0 : children->size();
    // An array of fixed size, as a cell holds a mutex and can't be moved.
    cells_ = std::shared_ptr<ChildCell[]>(new ChildCell[count_]);
  }

  Ref<const LayoutChildren> to_shared() const override {
    return Ref<const LayoutChildren>::adopt(new ViewedLayoutChildren(*this));
  }

  TarnelResult<LayoutRef> child(size_t index, const DType& dtype) const override {
    if (index >= count_) return TarnelError::other(fmt::format("Child index out of bounds: {} of {}", index, count_));
    ChildCell& cell = cells_[index];
    // Held through the decoding, so a second caller for the same child waits and then finds the
    // layout. Other children have their own locks and can be decoded meanwhile.
    std::lock_guard lock(cell.mutex);
    // The dtype is not compared with the one the child was built with, so callers must pass the
    // same dtype for an index each time.
    if (cell.layout) return cell.layout;
    TN_ASSIGN_OR_RETURN(LayoutRef built, decode_child(index, dtype));
    cell.layout = built;
    return built;
  }

  // Read straight from the child's table, without decoding the child. A bad index is a caller's
  // error here and trips the assertion, whereas child returns an error for it.
  uint64_t child_row_count(size_t index) const override {
    const auto* children = tree_->table_at(position_)->children();
    TN_ASSERT(children != nullptr && index < children->size(), "idx < self.len()");
    return children->Get(static_cast<flatbuffers::uoffset_t>(index))->row_count();
  }

  // Looks for grandchildren in the table alone, so asking doesn't decode the child or need its
  // encoding to be known.
  bool child_is_leaf(size_t index) const override {
    const auto* children = tree_->table_at(position_)->children();
    TN_ASSERT(children != nullptr && index < children->size(), "child index in bounds");
    const auto* grandchildren = children->Get(static_cast<flatbuffers::uoffset_t>(index))->children();
    return grandchildren == nullptr || grandchildren->size() == 0;
  }

  size_t nchildren() const override { return count_; }

 private:
  // The base is default-constructed rather than copied, so the copy takes over the tree, position
  // and cells but no state of the base.
  ViewedLayoutChildren(const ViewedLayoutChildren& other)
      : LayoutChildren(), tree_(other.tree_), position_(other.position_), count_(other.count_), cells_(other.cells_) {}

  // Runs under the cell's lock with an index that child has already checked. An unresolved index
  // fails even when unknown encodings are allowed; only a resolved id without a builder can become
  // foreign.
  TarnelResult<LayoutRef> decode_child(size_t index, const DType& dtype) const {
    const FbLayout* table = tree_->table_at(position_)->children()->Get(static_cast<flatbuffers::uoffset_t>(index));
    const uint16_t encoding = table->encoding();
    const std::optional<Id> id = tree_->layout_ctx.resolve(encoding);
    if (!id) return TarnelError::other(fmt::format("Unknown layout encoding index: {}", encoding));
    const std::optional<LayoutEncodingRef> kind = tree_->registry.find(*id);
    if (!kind) {
      if (tree_->allow_unknown) return build_foreign(*tree_, table, dtype, ForeignFrom::Child);
      return TarnelError::other(fmt::format("Unknown layout encoding: {}", id->as_str()));
    }
    return build_node(tree_, table, dtype, *kind);
  }

 public:
  // Shared by the root and the lazily decoded children. The new children object holds the tree by
  // shared_ptr and so keeps the buffer alive, while the metadata span passed to build merely
  // points into it.
  static TarnelResult<LayoutRef> build_node(const std::shared_ptr<const DecodedTree>& tree, const FbLayout* table,
                                            const DType& dtype, const LayoutEncodingRef& kind) {
    LayoutChildrenRef children =
        LayoutChildrenRef::adopt(new ViewedLayoutChildren(tree, tree->position_of(table)));
    LayoutBuildCtx ctx{tree->session, tree->array_ctx};
    return kind->build(dtype, table->row_count(), metadata_of(table), segments_of(table), children, ctx);
  }

 private:
  std::shared_ptr<const DecodedTree> tree_;
  size_t position_;
  size_t count_;
  std::shared_ptr<ChildCell[]> cells_;
};

}  // namespace

TarnelResult<LayoutRef> layout_from_flatbuffer(ByteBuffer flatbuffer, const DType& dtype,
                                               const ReadContext& layout_ctx, const ReadContext& array_ctx,
                                               const TarnelSession& session, bool allow_unknown) {
  Registry<LayoutEncodingRef> registry = layout_registry(session);
  // Flatbuffer fields are read in place, so the start of the buffer must be aligned for the widest
  // of them. This has to come before verification, since the root pointer taken there refers to
  // the final bytes.
  if (reinterpret_cast<uintptr_t>(flatbuffer.data()) % fb::kFlatbufferBaseAlignment != 0) {
    TN_ASSIGN_OR_RETURN(BufferHandle aligned,
                        BufferHandle(std::move(flatbuffer)).ensure_aligned(Alignment(fb::kFlatbufferBaseAlignment)));
    flatbuffer = std::move(aligned).unwrap_host();
  }
  // Verification comes before any field is read: the accessors used on the tables follow offsets
  // without checking them.
  TN_ASSIGN_OR_RETURN(const FbLayout* root,
                      fb::verified_root<FbLayout>(flatbuffer.as_slice(), fb::layout_table, layout_parse_limits()));
  // The tree's buffer must be the same bytes that root points into, as position_of places root
  // within the tree's own slice.
  auto tree = std::make_shared<const DecodedTree>(
      DecodedTree{flatbuffer, array_ctx, layout_ctx, registry, session, allow_unknown});
  const uint16_t index = root->encoding();
  const std::optional<Id> id = layout_ctx.resolve(index);
  if (!id) return TarnelError::other(fmt::format("Invalid encoding ID: {}", index));
  const std::optional<LayoutEncodingRef> kind = registry.find(*id);
  if (!kind) {
    // The same choice as for a child, but here the whole tree becomes foreign and is built at
    // once.
    if (allow_unknown) return build_foreign(*tree, root, dtype, ForeignFrom::Root);
    return TarnelError::other(fmt::format("Invalid encoding ID: {}", index));
  }
  return ViewedLayoutChildren::build_node(tree, root, dtype, *kind);
}

// FlatBuffers can't start a vector or another table while a table is open, so the children,
// metadata and segments are all written before LayoutBuilder is made. What an earlier child wrote
// stays in the builder if a later step fails.
TarnelResult<::flatbuffers::Offset<fb::layout::Layout>> write_layout_flatbuffer(
    const Layout& layout, const LayoutContext& ctx, ::flatbuffers::FlatBufferBuilder& builder) {
  TN_ASSIGN_OR_RETURN(std::vector<LayoutRef> children, layout.children());
  std::vector<::flatbuffers::Offset<FbLayout>> child_offsets;
  child_offsets.reserve(children.size());
  for (const LayoutRef& child : children) {
    TN_ASSIGN_OR_RETURN(auto offset, write_layout_flatbuffer(*child, ctx, builder));
    child_offsets.push_back(offset);
  }
  ::flatbuffers::Offset<::flatbuffers::Vector<::flatbuffers::Offset<FbLayout>>> children_vec;
  // Empty vectors are not written; the null offset is tested below, and the reader takes an absent
  // vector as empty.
  if (!child_offsets.empty()) children_vec = builder.CreateVector(child_offsets);

  const std::vector<uint8_t> metadata = layout.metadata();
  ::flatbuffers::Offset<::flatbuffers::Vector<uint8_t>> metadata_vec;
  if (!metadata.empty()) metadata_vec = builder.CreateVector(metadata);

  const std::vector<SegmentId> segment_ids = layout.segment_ids();
  ::flatbuffers::Offset<::flatbuffers::Vector<uint32_t>> segments_vec;
  if (!segment_ids.empty()) {
    std::vector<uint32_t> raw;
    raw.reserve(segment_ids.size());
    for (SegmentId s : segment_ids) raw.push_back(s.value());
    segments_vec = builder.CreateVector(raw);
  }

  const Id id = layout.encoding_id();
  // Comes after the recursion, so the ids of the children enter the context before their parent's.
  const std::optional<uint16_t> index = ctx.intern(id);
  if (!index) return TarnelError::other(fmt::format("Failed to intern layout encoding ID: {}", id.as_str()));

  fb::layout::LayoutBuilder table(builder);
  const uint64_t row_count = layout.row_count();
  // Fields go in from widest to narrowest (8 bytes, then 4-byte offsets, then 2), which keeps
  // padding low.
  if (row_count != 0) table.add_row_count(row_count);
  if (!segments_vec.IsNull()) table.add_segments(segments_vec);
  if (!children_vec.IsNull()) table.add_children(children_vec);
  if (!metadata_vec.IsNull()) table.add_metadata(metadata_vec);
  if (*index != 0) table.add_encoding(*index);
  return table.Finish();
}

}  // namespace tarnel

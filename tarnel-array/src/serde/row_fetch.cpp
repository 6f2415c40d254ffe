/*
 * Reads chosen rows of a serialized array by fetching only the byte ranges they need. plan() lays
 * the tree out as a list of nodes, parents before children, or reports that it cannot be read by
 * parts. The caller then alternates next_round(), which asks each unfinished node's hook for
 * ranges and merges them, with supply(), which cuts the received bytes back into each node's
 * pieces. Once every node is done, build() has the hooks cut the fetched pieces down to the wanted
 * rows and the plug-ins rebuild the arrays from the root down through its children.
 */
#include "tarnel/array/serde/row_fetch.hpp"

#include <algorithm>

#include <tarnel/flatbuffers/array.hpp>

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/array/registry.hpp"

namespace tarnel {

// Nodes refer to each other by index, not by pointer, because nodes_ can grow and move its
// elements while planning and between rounds.
struct RowFetch::Node {
  DType dtype;
  uint64_t len;
  Id encoding;
  ArrayPluginRef plugin;
  const RowFetchHook* hook;
  const fb::array::ArrayNode* source;  // within the planner's flatbuffer
  std::vector<uint8_t> metadata;
  std::vector<uint64_t> positions;  // of the node's buffers in the region
  std::vector<uint64_t> lengths;
  std::vector<uint64_t> rows;            // of this node, which a parent may map
  std::vector<size_t> children{};       // indices into `nodes_`, `kLater` for a child planned later
  std::vector<BufferRange> pending{};   // asked for in the current round
  std::vector<BufferHandle> fetched{};  // every range received, in asking order
  size_t round = 0;                     // the node's own rounds, from its first
  std::optional<std::vector<ArrayRef>> built_children{};  // for a hook that needs them
  // Children planned later wait for the others to be fetched; those are
  // kept, rebuilt, once they are (with empty places for the ones waiting).
  bool later_planned = true;
  std::vector<ArrayRef> earlier{};
  bool done = false;

  // Also the placeholder for a child that is being added right now, until add_child puts the real
  // index in its place.
  static constexpr size_t kLater = SIZE_MAX;

  // Children passed in win; without them the ones built for a needs_children hook are used, if
  // there are some. The child count comes from the flatbuffer because the children list here is
  // still filling up during planning.
  RowFetchInput input(const TarnelSession& session, std::span<const ArrayRef> kids = {}) const {
    if (kids.empty() && built_children) kids = *built_children;
    const auto* all = source->children();
    return {dtype, len, metadata, lengths, rows, all == nullptr ? 0 : all->size(), kids, &session};
  }
};

namespace {

struct Descriptors {
  std::vector<uint64_t> positions;
  std::vector<uint64_t> lengths;
  uint64_t region_len = 0;
};

// Turns paddings and lengths into start positions within the region. Padding counts before its
// buffer: paddings 0 and 6 with lengths 10 and 8 give positions 0 and 16 and a region of 24 bytes.
Descriptors read_descriptors(const fb::array::Array& array) {
  Descriptors d;
  if (const auto* descriptors = array.buffers()) {
    for (const fb::array::BufferDescriptor* descriptor : *descriptors) {
      d.region_len += descriptor->padding();
      d.positions.push_back(d.region_len);
      d.lengths.push_back(descriptor->length());
      d.region_len += descriptor->length();
    }
  }
  return d;
}

// Sorted, distinct and below `len`, as every hook may assume.
bool rows_within(std::span<const uint64_t> rows, uint64_t len) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] >= len || (i > 0 && rows[i] <= rows[i - 1])) return false;
  }
  return true;
}

}  // namespace

// Builds the plan's nodes depth first; false when the tree cannot be fetched
// by parts (a node without hook, or anything a whole read would refuse, so
// that the whole read reports it). Kept by the fetch for the children planned
// later, so it owns the flatbuffer the nodes point into.
class RowFetch::Planner {
 public:
  // The registries are read through session_, not the parameter, which has been moved from by
  // then; session_ must therefore stay declared before plugins_ and hooks_.
  Planner(ByteBuffer flatbuffer, ReadContext context, TarnelSession session, Descriptors descriptors)
      : flatbuffer_(std::move(flatbuffer)),
        session_(std::move(session)),
        context_(std::move(context)),
        plugins_(array_registry(session_)),
        hooks_(session_.get_or_insert_default<RowFetchSession>()->hooks),
        descriptors_(std::move(descriptors)) {}

  // Appends the node before its children, so a child's index is always greater than its parent's,
  // an order next_round() depends on. On false, nodes may be left partly filled, and plan() then
  // drops the whole fetch.
  bool add(const fb::array::ArrayNode& node, const DType& dtype, uint64_t len, std::vector<uint64_t> rows,
           std::vector<Node>& nodes) {
    std::optional<Id> id = context_.resolve(node.encoding());
    if (!id) return false;
    std::optional<ArrayPluginRef> plugin = plugins_.find(*id);
    std::optional<RowFetchHookRef> hook = hooks_.find(*id);
    if (!plugin || !hook) return false;
    std::vector<uint64_t> positions;
    std::vector<uint64_t> lengths;
    if (const auto* indices = node.buffers()) {
      positions.reserve(indices->size());
      lengths.reserve(indices->size());
      for (const uint16_t index : *indices) {
        if (index >= descriptors_.lengths.size()) return false;
        positions.push_back(descriptors_.positions[index]);
        lengths.push_back(descriptors_.lengths[index]);
      }
    }
    std::vector<uint8_t> metadata;
    if (const auto* bytes = node.metadata()) metadata.assign(bytes->begin(), bytes->end());
    // Kept as an index because adding children grows nodes, which would leave a reference to this
    // element dangling.
    const size_t at = nodes.size();
    nodes.push_back(Node{.dtype = dtype,
                         .len = len,
                         .encoding = *id,
                         .plugin = *plugin,
                         .hook = hook->hook,
                         .source = &node,
                         .metadata = std::move(metadata),
                         .positions = std::move(positions),
                         .lengths = std::move(lengths),
                         .rows = std::move(rows)});
    const auto* children = node.children();
    if (children == nullptr) return true;
    nodes[at].children.reserve(children->size());
    for (flatbuffers::uoffset_t i = 0; i < children->size(); ++i) {
      std::optional<ChildFetch> fetch = child_fetch(nodes[at], i, {});
      if (!fetch) return false;
      if (fetch->later) {
        // Planned once the others are fetched; whether it can be fetched by
        // parts at all is known now.
        if (!fetchable(*children->Get(i), 0)) return false;
        nodes[at].children.push_back(Node::kLater);
        nodes[at].later_planned = false;
        continue;
      }
      // Makes entry i exist, since add_child assigns to children[i] and does not append.
      nodes[at].children.push_back(Node::kLater);
      if (!add_child(at, i, std::move(*fetch), nodes)) return false;
    }
    return true;
  }

  // Plans the children of node `at` that wait for the others.
  TarnelResult<void> plan_later(size_t at, std::vector<Node>& nodes) {
    // A copy, so that what the hook is given does not hang on an element of nodes, which add_child
    // may relocate.
    const std::vector<ArrayRef> earlier = nodes[at].earlier;
    for (size_t i = 0; i < nodes[at].children.size(); ++i) {
      if (nodes[at].children[i] != Node::kLater) continue;
      TN_ASSIGN_OR_RETURN(ChildFetch fetch, nodes[at].hook->child_fetch(nodes[at].input(session_, earlier), i));
      // The other children are available now, so a hook that still answers later would never be
      // satisfied; that is an error here, not a reason to wait.
      if (fetch.later || !rows_within(fetch.rows, fetch.len)) {
        return TarnelError::other(
            fmt::format("{} planned child {} at rows it does not have", nodes[at].hook->name, i));
      }
      if (!add_child(at, i, std::move(fetch), nodes)) {
        return TarnelError::other(fmt::format("{} child {} cannot be read by parts", nodes[at].hook->name, i));
      }
    }
    nodes[at].later_planned = true;
    return ok();
  }

 private:
  // What child `index` of `node` is fetched as; none when it cannot be.
  std::optional<ChildFetch> child_fetch(const Node& node, size_t index, std::span<const ArrayRef> earlier) {
    const RowFetchHook& h = *node.hook;
    if (h.child_fetch != nullptr) {
      TarnelResult<ChildFetch> mapped = h.child_fetch(node.input(session_, earlier), index);
      if (!mapped.ok()) return std::nullopt;
      return std::move(*mapped);
    }
    TarnelResult<DType> child_dtype = h.child_dtype(node.dtype, index);
    if (!child_dtype.ok()) return std::nullopt;
    // Without a child_fetch of its own, a hook gets the plain mapping: the child has as many rows
    // as the parent and the same ones are wanted.
    return ChildFetch{std::move(*child_dtype), node.len, node.rows};
  }

  bool add_child(size_t at, size_t index, ChildFetch fetch, std::vector<Node>& nodes) {
    if (!rows_within(fetch.rows, fetch.len)) return false;
    const size_t child = nodes.size();
    if (!add(*nodes[at].source->children()->Get(static_cast<flatbuffers::uoffset_t>(index)), fetch.dtype, fetch.len,
             std::move(fetch.rows), nodes)) {
      return false;
    }
    nodes[at].children[index] = child;
    return true;
  }

  // Whether every node of the tree at `node` has a hook (as deep as a
  // well-formed tree goes).
  bool fetchable(const fb::array::ArrayNode& node, size_t depth) const {
    // Bounds the recursion: the node first asked about has depth 0, so depth 64 is still accepted
    // and 65 is not.
    if (depth > kMaxDepth) return false;
    std::optional<Id> id = context_.resolve(node.encoding());
    if (!id || !plugins_.find(*id) || !hooks_.find(*id)) return false;
    if (const auto* children = node.children()) {
      for (const fb::array::ArrayNode* child : *children) {
        if (child == nullptr || !fetchable(*child, depth + 1)) return false;
      }
    }
    return true;
  }

  static constexpr size_t kMaxDepth = 64;

  ByteBuffer flatbuffer_;
  TarnelSession session_;
  ReadContext context_;
  ArrayRegistry plugins_;
  Registry<RowFetchHookRef> hooks_;
  Descriptors descriptors_;
};

RowFetch::RowFetch(std::vector<uint64_t> rows, TarnelSession session)
    : rows_(std::move(rows)), session_(std::move(session)) {}
RowFetch::RowFetch(RowFetch&&) noexcept = default;
RowFetch& RowFetch::operator=(RowFetch&&) noexcept = default;
RowFetch::~RowFetch() = default;

// Has three outcomes: an error for rows the caller got wrong, an empty optional when the tree
// cannot be read by parts and needs a whole read, and otherwise a fetch ready for its first round.
TarnelResult<std::optional<RowFetch>> RowFetch::plan(const ByteBuffer& flatbuffer, const ReadContext& context,
                                                     const TarnelSession& session, const DType& dtype, uint64_t len,
                                                     std::vector<uint64_t> rows) {
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] >= len || (i > 0 && rows[i] <= rows[i - 1])) {
      return TarnelError::invalid_argument(
          fmt::format("Rows to fetch must be sorted, distinct and below {}; row {} is {}", len, i, rows[i]));
    }
  }
  // Flatbuffer fields are read in place, so the bytes need the format's base alignment before the
  // root is looked up.
  ByteBuffer readable = ByteBuffer(flatbuffer).aligned(Alignment(fb::kFlatbufferBaseAlignment));
  TarnelResult<const fb::array::Array*> array = fb::root_as_array(readable.as_slice());
  if (!array.ok() || (*array)->root() == nullptr) return std::optional<RowFetch>();
  Descriptors descriptors = read_descriptors(**array);
  RowFetch fetch(std::move(rows), session);
  fetch.region_len_ = descriptors.region_len;
  const fb::array::ArrayNode& root = *(*array)->root();
  // root and every Node::source point into the bytes handed over here, so the planner has to be
  // kept for as long as the nodes are used.
  fetch.planner_ = std::make_unique<Planner>(std::move(readable), context, session, std::move(descriptors));
  if (!fetch.planner_->add(root, dtype, len, fetch.rows_, fetch.nodes_)) return std::optional<RowFetch>();
  return std::optional<RowFetch>(std::move(fetch));
}

// Done for the node alone is not enough: its waiting children must have been planned and
// everything below it fetched too.
bool RowFetch::subtree_done(size_t index) const {
  const Node& node = nodes_[index];
  return node.done && node.later_planned && children_done(index);
}

// Children still waiting to be planned are passed over, otherwise the node that has to plan them
// could never start. Callers that need the full set check later_planned as well.
bool RowFetch::children_done(size_t index) const {
  return std::ranges::all_of(nodes_[index].children,
                             [&](size_t child) { return child == Node::kLater || subtree_done(child); });
}

// Moves one node forward by at most one round of its own. It first plans waiting children if the
// others are complete, then builds the children if the hook needs them, and last asks the hook for
// ranges; an empty answer marks the node done.
TarnelResult<void> RowFetch::visit(size_t index, std::vector<ByteRange>& wanted) {
  if (!nodes_[index].later_planned && children_done(index)) {
    // Must come before plan_later, which hands these arrays to the hook so that it can work out
    // the remaining children's rows.
    TN_ASSIGN_OR_RETURN(nodes_[index].earlier, build_children(index));
    const size_t first_new = nodes_.size();
    TN_TRY(planner_->plan_later(index, nodes_));
    // The new children ask for their first ranges in this round too.
    for (size_t added = nodes_.size(); added-- > first_new;) TN_TRY(visit(added, wanted));
  }
  // Taken only now, because plan_later above may have grown nodes_ and moved its elements.
  Node& node = nodes_[index];
  if (node.done) return ok();
  // Returning without asking leaves the node unfinished, to be tried again in a later round when
  // its children are complete.
  if (node.hook->needs_children && !node.built_children) {
    if (!node.later_planned || !children_done(index)) return ok();
    TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> children, build_children(index));
    node.built_children = std::move(children);
    node.round = 0;
  }
  // The hook sees the round number before the increment, starting at 0, and all pieces from
  // earlier rounds, so later ranges can depend on bytes already read.
  TN_ASSIGN_OR_RETURN(node.pending, node.hook->ranges(node.input(session_), node.round++, node.fetched));
  if (node.pending.empty()) node.done = true;
  for (const BufferRange& r : node.pending) {
    // The length is compared with what is left after the offset, as offset + length could
    // overflow. In a buffer of 100 bytes, offset 90 allows at most 10.
    if (r.buffer >= node.lengths.size() || r.offset > node.lengths[r.buffer] ||
        r.length > node.lengths[r.buffer] - r.offset) {
      return TarnelError::other(fmt::format("{} asked for bytes {}..{} of buffer {}, which it does not have",
                                            node.hook->name, r.offset, r.offset + r.length, r.buffer));
    }
    wanted.push_back({node.positions[r.buffer] + r.offset, r.length});
  }
  return ok();
}

// Each non-empty answer must be followed by supply() before the next call, since a further call
// replaces the pending ranges and advances the round. An empty answer means no node has anything
// left to ask for.
TarnelResult<std::vector<ByteRange>> RowFetch::next_round() {
  wanted_.clear();
  // Children come after their parent: from the last node back, a parent
  // that waits for its children sees them finish in the same round.
  for (size_t index = nodes_.size(); index-- > 0;) TN_TRY(visit(index, wanted_));
  std::sort(wanted_.begin(), wanted_.end(),
            [](const ByteRange& a, const ByteRange& b) { return a.offset < b.offset; });
  asked_.clear();
  // Ranges this close are read as one, at the price of some unused bytes; the cap keeps that price
  // in proportion to the region. A region of 64000 bytes allows a gap of at most 1000.
  const uint64_t gap = std::min(kMergeGap, region_len_ / 64);
  for (const ByteRange& r : wanted_) {
    if (!asked_.empty()) {
      ByteRange& last = asked_.back();
      const uint64_t last_end = last.offset + last.length;
      if (r.offset <= last_end + gap) {
        // The maximum matters when a range lies inside the previous one: 0..100 followed by 20..30
        // must still end at 100.
        last.length = std::max(last_end, r.offset + r.length) - last.offset;
        continue;
      }
    }
    asked_.push_back(r);
  }
  return asked_;
}

// Expects one handle for each range of the last next_round(), in the same order and of the exact
// length. All are checked before a node receives its pieces, so a refused call leaves the fetched
// lists as they were.
TarnelResult<void> RowFetch::supply(std::span<const BufferHandle> bytes) {
  if (bytes.size() != asked_.size()) {
    return TarnelError::other(fmt::format("Expected the bytes of {} ranges, got {}", asked_.size(), bytes.size()));
  }
  // Cut at any byte: the hooks copy what they need.
  std::vector<BufferHandle> pieces;
  pieces.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i].len() != asked_[i].length) {
      return TarnelError::other(fmt::format("Expected {} bytes at offset {}, got {}", asked_[i].length,
                                            asked_[i].offset, bytes[i].len()));
    }
    TN_ASSIGN_OR_RETURN(BufferHandle piece, bytes[i].aligned(Alignment(1)));
    pieces.push_back(std::move(piece));
  }
  for (Node& node : nodes_) {
    for (const BufferRange& r : node.pending) {
      // With merged ranges starting at 0 and 500, a start of 520 falls to the second, at 20 bytes
      // within it.
      const uint64_t start = node.positions[r.buffer] + r.offset;
      // The merged range holding this one: the last one starting at or before it.
      auto it = std::upper_bound(asked_.begin(), asked_.end(), start,
                                 [](uint64_t offset, const ByteRange& range) { return offset < range.offset; });
      const auto piece = static_cast<size_t>(std::prev(it) - asked_.begin());
      const uint64_t within = start - asked_[piece].offset;
      node.fetched.push_back(pieces[piece].slice(within, within + r.length));
    }
    node.pending.clear();
  }
  asked_.clear();
  return ok();
}

// Takes each child from the first source that has it: the set built for a needs_children hook, the
// arrays kept before later planning, or a fresh build. A child not planned yet yields an empty
// place, so positions still match the child indices.
TarnelResult<std::vector<ArrayRef>> RowFetch::build_children(size_t index) const {
  const Node& node = nodes_[index];
  if (node.built_children) return *node.built_children;
  std::vector<ArrayRef> children;
  children.reserve(node.children.size());
  for (size_t i = 0; i < node.children.size(); ++i) {
    if (i < node.earlier.size() && node.earlier[i]) {
      children.push_back(node.earlier[i]);
    } else if (node.children[i] == Node::kLater) {
      children.emplace_back();  // still waiting for the others
    } else {
      TN_ASSIGN_OR_RETURN(ArrayRef built, build_node(node.children[i]));
      children.push_back(std::move(built));
    }
  }
  return children;
}

TarnelResult<ArrayRef> RowFetch::build_node(size_t index) const {
  const Node& node = nodes_[index];
  if (!node.done || !node.later_planned) return TarnelError::other("RowFetch::build before every range was read");
  TN_ASSIGN_OR_RETURN(std::vector<ArrayRef> children, build_children(index));
  TN_ASSIGN_OR_RETURN(RowFetchParts parts, node.hook->cut(node.input(session_, children), node.fetched));
  // The rebuilt array holds just the wanted rows, so it is measured against their number and not
  // against node.len.
  const uint64_t count = node.rows.size();
  // A hook may return the finished array, which is used as it is once length and dtype match;
  // otherwise its parts go through the plug-in like a stored node.
  if (parts.array) {
    if (parts.array->len() != count || !(parts.array->dtype() == node.dtype)) {
      return TarnelError::other(fmt::format("{} cut {} rows of {}, expected {} rows of {}", node.hook->name,
                                            parts.array->len(), parts.array->dtype(), count, node.dtype));
    }
    return *parts.array;
  }
  // The plug-in checks the children it is given against the metadata: a
  // cut may drop some (patches that no wanted row keeps).
  if (parts.children) children = std::move(*parts.children);
  TN_ASSIGN_OR_RETURN(ArrayRef array, node.plugin.deserialize(node.dtype, count, parts.metadata, parts.buffers,
                                                              ArrayChildrenVec(std::move(children)), session_));
  if (array.len() != count || !(array.dtype() == node.dtype) || !node.plugin.is(array.encoding_id())) {
    return TarnelError::other(fmt::format("Rows fetched from {} rebuilt as {} rows of {} ({}), expected {} rows of {}",
                                          node.encoding, array.len(), array.dtype(), array.encoding_id(), count,
                                          node.dtype));
  }
  return array;
}

// Node 0 is the root, because plan() adds it before anything else.
TarnelResult<ArrayRef> RowFetch::build() const { return build_node(0); }

RowFetchSession::RowFetchSession() { register_builtin_encodings(EncodingTables::row_fetches(*this)); }

void RowFetchSession::fmt_debug(DebugWriter& w) const {
  w.record("RowFetchSession").field("hooks", hooks).finish();
}

}  // namespace tarnel

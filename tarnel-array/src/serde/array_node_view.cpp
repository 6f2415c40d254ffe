/*
 * Rebuilds in-memory arrays from the nodes of a serialized array tree. A view is a position in a
 * shared flatbuffer together with the buffer list, read context and session, and child() makes the
 * view of another node from the same parts. decode() finds the plug-in for the node's encoding and
 * hands it the metadata, the buffers and a NodeChildren, through which the plug-in calls back into
 * decode() for the children it asks for. The result must match the dtype and length asked for
 * before the stored statistics are added to it.
 */
#include <tarnel/flatbuffers/array.hpp>

#include "tarnel/array/array/foreign.hpp"
#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/array/registry.hpp"
#include "tarnel/array/serde/array_stats.hpp"
#include "tarnel/array/serde/serialized_array.hpp"
#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {

namespace {

// A node's children as its encoding's rebuild asks for them.
class NodeChildren final : public ArrayChildren {
 public:
  explicit NodeChildren(const ArrayNodeView& node) : node_(node) {}
  size_t len() const override { return node_.nchildren(); }
  // The caller supplies dtype and len because the view reads neither from the node: the parent's
  // encoding has to say what its children are.
  TarnelResult<ArrayRef> get(size_t index, const DType& dtype, uint64_t len) const override {
    TN_ASSIGN_OR_RETURN(ArrayNodeView child, node_.child(index));
    return child.decode(dtype, len);
  }

 private:
  // Held by reference, so this object must not outlive the view; decode() makes one for a single
  // deserialize call.
  const ArrayNodeView& node_;
};

}  // namespace

// The size is read from list_ because own has been moved from by then, which needs list_ to be
// declared before len_ in the class.
NodeBuffers::NodeBuffers(std::vector<BufferHandle> own)
    : list_(std::make_shared<const std::vector<BufferHandle>>(std::move(own))), start_(0), len_(list_->size()) {}

const fb::array::ArrayNode& ArrayNodeView::node() const {
  return *fb::table_at<fb::array::ArrayNode>(flatbuffer_.as_slice(), position_);
}

TarnelResult<Id> ArrayNodeView::encoding() const {
  const uint16_t index = node().encoding();
  std::optional<Id> id = context_.resolve(index);
  if (!id) return TarnelError::other(fmt::format("Unknown encoding index: {}", index));
  return *id;
}

std::span<const uint8_t> ArrayNodeView::metadata() const {
  const auto* bytes = node().metadata();
  if (bytes == nullptr) return {};
  return {bytes->data(), bytes->size()};
}

size_t ArrayNodeView::nchildren() const {
  const auto* children = node().children();
  return children == nullptr ? 0 : children->size();
}

TarnelResult<ArrayNodeView> ArrayNodeView::child(size_t index) const {
  const auto* children = node().children();
  if (children == nullptr) return TarnelError::other("Expected array to have children");
  if (index >= children->size()) {
    return TarnelError::other(
        fmt::format("Invalid child index {} for array with {} children", index, children->size()));
  }
  const size_t position = fb::table_position(flatbuffer_.as_slice(), children->Get(static_cast<flatbuffers::uoffset_t>(index)));
  return ArrayNodeView(flatbuffer_, position, buffers_, context_, session_);
}

size_t ArrayNodeView::nbuffers() const {
  const auto* indices = node().buffers();
  return indices == nullptr ? 0 : indices->size();
}

// The error names the node's own list length: that is what a reader of the
// node can compare the index with.
static TarnelError invalid_buffer_index(uint64_t index, uint64_t node_buffers) {
  return TarnelError::other(fmt::format("Invalid buffer index {} for array with {} buffers", index, node_buffers));
}

// Two index spaces meet here: k counts within the node's own index list, and the entry found there
// counts within the shared buffer list. With indices 4 and 7, buffer(1) returns shared buffer 7,
// so both steps need their own bounds check.
TarnelResult<BufferHandle> ArrayNodeView::buffer(size_t k) const {
  const auto* indices = node().buffers();
  if (indices == nullptr) return TarnelError::other("Array has no buffers");
  if (k >= indices->size()) return invalid_buffer_index(k, indices->size());
  const uint16_t index = indices->Get(static_cast<flatbuffers::uoffset_t>(k));
  if (index >= buffers_->size()) return invalid_buffer_index(index, indices->size());
  return (*buffers_)[index];
}

// Consecutive indices become a window on the shared list without copying a handle; others get a
// list of their own, in node order. Indices 3, 4, 5 give start 3 and length 3, while 3, 5 or 4, 3
// are copied.
TarnelResult<NodeBuffers> ArrayNodeView::buffers() const {
  const auto* indices = node().buffers();
  if (indices == nullptr || indices->size() == 0) return NodeBuffers(buffers_, 0, 0);
  const uint64_t first = indices->Get(0);
  const uint64_t count = indices->size();
  bool run = true;
  for (flatbuffers::uoffset_t k = 1; k < indices->size() && run; ++k) run = indices->Get(k) == first + k;
  if (run) {
    // One comparison covers the whole run, since its last index is first + count - 1: three
    // entries from 3 need at least 6 shared buffers.
    if (first + count > buffers_->size()) {
      return TarnelError::other(fmt::format("buffer indices {}..{} out of range for {} buffers", first, first + count,
                                            buffers_->size()));
    }
    return NodeBuffers(buffers_, first, count);
  }
  std::vector<BufferHandle> own;
  own.reserve(count);
  for (const uint16_t index : *indices) {
    if (index >= buffers_->size()) return invalid_buffer_index(index, count);
    own.push_back((*buffers_)[index]);
  }
  return NodeBuffers(std::move(own));
}

TarnelResult<ArrayRef> ArrayNodeView::decode(const DType& dtype, uint64_t len) const {
  TN_ASSIGN_OR_RETURN(Id id, encoding());
  std::optional<ArrayPluginRef> plugin = array_registry(session_).find(id);
  if (!plugin) {
    if (session_.allow_unknown()) return decode_foreign(id, dtype, len);
    return TarnelError::other(fmt::format("Unknown encoding: {}", id));
  }
  TN_ASSIGN_OR_RETURN(NodeBuffers buffers, this->buffers());
  NodeChildren children(*this);
  TN_ASSIGN_OR_RETURN(ArrayRef array, plugin->deserialize(dtype, len, metadata(), buffers.span(), children, session_));
  // A plug-in that answers with another shape than asked would let a damaged
  // file break the invariants of every parent: refuse it here.
  if (array.len() != len) {
    return TarnelError::other(
        fmt::format("Array decoded from {} has incorrect length {}, expected {}", id, array.len(), len));
  }
  if (!(array.dtype() == dtype)) {
    return TarnelError::other(
        fmt::format("Array decoded from {} has incorrect dtype {}, expected {}", id, array.dtype(), dtype));
  }
  // The plug-in is asked, instead of comparing with id, so that it decides which encodings count
  // as its own.
  if (!plugin->is(array.encoding_id())) {
    return TarnelError::other(fmt::format("Array decoded from {} has incorrect encoding {}", id, array.encoding_id()));
  }
  // The node's statistics join (and override) what the plug-in computed.
  if (const fb::array::ArrayStats* stats = node().stats()) {
    TN_ASSIGN_OR_RETURN(StatsSet read, read_stats_flatbuffer(*stats, dtype, session_));
    array.statistics().set_iter(read);
  }
  return array;
}

// Below a foreign node everything is foreign: children are not looked up in the registry even if
// their encodings are known there. Each child gets this node's dtype and len, as no plug-in is at
// hand to tell its real ones. A child whose encoding index the context cannot resolve still fails
// the whole decode.
TarnelResult<ArrayRef> ArrayNodeView::decode_foreign(Id encoding, const DType& dtype, uint64_t len) const {
  ArraySlots children;
  for (size_t i = 0; i < nchildren(); ++i) {
    TN_ASSIGN_OR_RETURN(ArrayNodeView child, this->child(i));
    TN_ASSIGN_OR_RETURN(Id child_encoding, child.encoding());
    TN_ASSIGN_OR_RETURN(ArrayRef decoded, child.decode_foreign(child_encoding, dtype, len));
    children.push_back(std::move(decoded));
  }
  std::span<const uint8_t> bytes = metadata();
  TN_ASSIGN_OR_RETURN(NodeBuffers buffers, this->buffers());
  std::span<const BufferHandle> handles = buffers.span();
  return ForeignArray::try_new(encoding, dtype, len, std::vector<uint8_t>(bytes.begin(), bytes.end()),
                               std::vector<BufferHandle>(handles.begin(), handles.end()), std::move(children));
}

}  // namespace tarnel

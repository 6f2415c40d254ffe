#pragma once
// The layout tree: how the rows of a file map onto byte segments. A `Layout`
// node stores a run of rows of one logical type: the segments it owns itself,
// child layouts it hands parts of the work to, and kind-specific metadata.
// Nodes are immutable, shared through `LayoutRef` and usable from any thread.
//
// Trees come from a file (children decoded on first use, see serde.hpp) or
// from the write strategies (children at hand, `OwnedLayoutChildren`); both
// answer the same interface.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/session/id.hpp>
#include <tarnel/session/session.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/utils/ref.hpp>

#include "tarnel/layout/segments/segment_id.hpp"

namespace tarnel {

class Layout;
class LayoutReader;
class LayoutEncodingRef;
class SegmentSource;
class DisplayLayoutTree;

using LayoutRef = Ref<const Layout>;
using LayoutReaderRef = Ref<const LayoutReader>;
using SegmentSourceRef = std::shared_ptr<SegmentSource>;

// Handed unchanged from every reader to its children; always empty here.
using ReaderMap = std::shared_ptr<const std::unordered_map<uint64_t, std::shared_ptr<const void>>>;
inline ReaderMap empty_reader_map() {
  return std::make_shared<const std::unordered_map<uint64_t, std::shared_ptr<const void>>>();
}

// The role of one child.
class LayoutChildType {
 public:
  enum class Kind : uint8_t { Transparent = 0, Auxiliary = 1, Chunk = 2, Field = 3 };

  // The parent's own rows in another form (zoned "data", dictionary "codes").
  static LayoutChildType transparent(std::string name) { return {Kind::Transparent, std::move(name), 0, 0}; }
  // Serves the parent without holding its rows ("zones", "values", "validity").
  static LayoutChildType auxiliary(std::string name) { return {Kind::Auxiliary, std::move(name), 0, 0}; }
  // Chunk `index` of a chunked layout, whose first row is `row_offset` of the parent.
  static LayoutChildType chunk(uint64_t index, uint64_t row_offset) { return {Kind::Chunk, {}, index, row_offset}; }
  // The child holding one field of a struct.
  static LayoutChildType field(std::string name) { return {Kind::Field, std::move(name), 0, 0}; }

  Kind kind() const { return kind_; }
  uint64_t chunk_index() const { return index_; }
  uint64_t row_offset() const { return row_offset_; }
  // The listing name: the stored name, or "[index]" for a chunk.
  std::string name() const;

  void fmt_debug(DebugWriter& w) const;
  friend bool operator==(const LayoutChildType&, const LayoutChildType&) = default;

 private:
  LayoutChildType(Kind kind, std::string name, uint64_t index, uint64_t row_offset)
      : kind_(kind), name_(std::move(name)), index_(index), row_offset_(row_offset) {}
  Kind kind_;
  std::string name_;
  uint64_t index_;
  uint64_t row_offset_;
};

// How a node reaches its children.
class LayoutChildren : public RefCounted {
 public:
  // A new container with the same content (decoded children are shared).
  virtual Ref<const LayoutChildren> to_shared() const = 0;
  // Child `index`, expected to have logical type `dtype`.
  virtual TarnelResult<LayoutRef> child(size_t index, const DType& dtype) const = 0;
  // The child's row count without building it where the container can. An
  // index out of range is a programming error.
  virtual uint64_t child_row_count(size_t index) const = 0;
  // Whether the child has no children of its own, known without building it.
  virtual bool child_is_leaf(size_t index) const = 0;
  virtual size_t nchildren() const = 0;
  // LayoutChildren { nchildren: 2 }, whichever container holds them.
  void fmt_debug(DebugWriter& w) const;
};
using LayoutChildrenRef = Ref<const LayoutChildren>;

// Children built in memory, in child order.
class OwnedLayoutChildren final : public LayoutChildren {
 public:
  static LayoutChildrenRef make(std::vector<LayoutRef> children);

  Ref<const LayoutChildren> to_shared() const override;
  TarnelResult<LayoutRef> child(size_t index, const DType& dtype) const override;
  uint64_t child_row_count(size_t index) const override;
  bool child_is_leaf(size_t index) const override;
  size_t nchildren() const override { return children_.size(); }

  const std::vector<LayoutRef>& layouts() const { return children_; }

 private:
  explicit OwnedLayoutChildren(std::vector<LayoutRef> children) : children_(std::move(children)) {}
  std::vector<LayoutRef> children_;
};

// Arguments every `new_reader` receives.
struct ReaderArgs {
  std::string name;  // the root reader's is empty
  SegmentSourceRef segment_source;
  TarnelSession session;
  ReaderMap reader_map;
};

class Layout : public RefCounted {
 public:
  virtual void fmt_debug(DebugWriter& w) const = 0;
  virtual LayoutEncodingRef encoding() const = 0;
  virtual uint64_t row_count() const = 0;
  virtual const DType& dtype() const = 0;
  virtual size_t nchildren() const = 0;
  // Decoding a lazily held child happens here and may fail.
  virtual TarnelResult<LayoutRef> child(size_t index) const = 0;
  virtual LayoutChildType child_type(size_t index) const = 0;
  // The kind's metadata bytes; empty when the kind keeps none.
  virtual std::vector<uint8_t> metadata() const = 0;
  // The segments this node itself owns, in its own order (not its children's).
  virtual std::vector<SegmentId> segment_ids() const = 0;
  virtual TarnelResult<LayoutReaderRef> new_reader(ReaderArgs args) const = 0;

  // A new handle to this node.
  LayoutRef to_layout_ref() const { return LayoutRef::share(this); }
  // The kind's identifier.
  Id encoding_id() const;
  // Every child in order; the first failing child ends the call.
  TarnelResult<std::vector<LayoutRef>> children() const;
  // The roles of all children, in order.
  std::vector<LayoutChildType> child_types() const;
  // The plain text form of the subtree under this node (display.hpp).
  DisplayLayoutTree display_tree() const;

  // Downcast to a concrete kind; null for another kind.
  template <class L>
  const L* as() const {
    return dynamic_cast<const L*>(this);
  }
};

// A pre-order walk of the subtree under `root`, children in child order. A
// node whose children cannot be decoded is visited alone: the walk never fails.
class DepthFirstTraversal {
 public:
  explicit DepthFirstTraversal(LayoutRef root) { stack_.push_back(std::move(root)); }
  std::optional<LayoutRef> next();

 private:
  std::vector<LayoutRef> stack_;
};

std::vector<LayoutRef> depth_first_layouts(const LayoutRef& root);

inline void fmt_debug(DebugWriter& w, const LayoutRef& layout) { layout->fmt_debug(w); }

}  // namespace tarnel

// Readers complete the types that `new_reader` returns.
#include "tarnel/layout/layout_reader.hpp"

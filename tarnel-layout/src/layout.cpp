/*
 * Holds the parts common to all layouts: child names, an in-memory child container, and walks over
 * the tree. Children are obtained through calls that can fail, and the callers differ in how they
 * treat that: Layout::children passes the error on, while the depth-first walk carries on without
 * that subtree.
 */
#include "tarnel/layout/layout.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/error/stop.hpp>

#include "tarnel/layout/encoding.hpp"

namespace tarnel {

std::string LayoutChildType::name() const {
  // Chunks have no stored name; the one at index 2 shows as "[2]".
  if (kind_ == Kind::Chunk) return fmt::format("[{}]", index_);
  return name_;
}

void LayoutChildType::fmt_debug(DebugWriter& w) const {
  switch (kind_) {
    case Kind::Transparent: w.tuple("Transparent").field(name_).finish(); break;
    case Kind::Auxiliary: w.tuple("Auxiliary").field(name_).finish(); break;
    case Kind::Chunk: w.tuple("Chunk").field(index_).field(row_offset_).finish(); break;
    case Kind::Field: w.tuple("Field").field(name_).finish(); break;
  }
}

LayoutChildrenRef OwnedLayoutChildren::make(std::vector<LayoutRef> children) {
  return LayoutChildrenRef::adopt(new OwnedLayoutChildren(std::move(children)));
}

// Copies the list of references, not the layouts: both containers point at the same children.
Ref<const LayoutChildren> OwnedLayoutChildren::to_shared() const { return make(children_); }

TarnelResult<LayoutRef> OwnedLayoutChildren::child(size_t index, const DType& dtype) const {
  if (index >= children_.size())
    return TarnelError::other(fmt::format("Child index out of bounds: {} of {}", index, children_.size()));
  const LayoutRef& child = children_[index];
  // The caller's expected type is checked on every access, so a child of the wrong type surfaces
  // as an error here and not later during a read.
  if (!(child->dtype() == dtype))
    return TarnelError::other(fmt::format("Child dtype mismatch: {} != {}", child->dtype().to_string(), dtype.to_string()));
  return child;
}

uint64_t OwnedLayoutChildren::child_row_count(size_t index) const {
  // Unlike child(), which returns an error for a bad index, the row count and leaf queries have no
  // error to return, so the index must already be valid.
  TN_ASSERT(index < children_.size(), "child index in bounds");
  return children_[index]->row_count();
}

bool OwnedLayoutChildren::child_is_leaf(size_t index) const {
  TN_ASSERT(index < children_.size(), "child index in bounds");
  return children_[index]->nchildren() == 0;
}

void LayoutChildren::fmt_debug(DebugWriter& w) const {
  w.record("LayoutChildren").field("nchildren", nchildren()).finish();
}

Id Layout::encoding_id() const { return encoding().id(); }

TarnelResult<std::vector<LayoutRef>> Layout::children() const {
  const size_t n = nchildren();
  std::vector<LayoutRef> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    TN_ASSIGN_OR_RETURN(LayoutRef child_layout, child(i));
    out.push_back(std::move(child_layout));
  }
  return out;
}

std::vector<LayoutChildType> Layout::child_types() const {
  const size_t n = nchildren();
  std::vector<LayoutChildType> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(child_type(i));
  return out;
}

// Yields a node before its children, using an explicit stack instead of recursion. Children are
// pushed last to first so that the first is popped next: a root with children a and b, where a has
// child c, comes out as root, a, c, b.
std::optional<LayoutRef> DepthFirstTraversal::next() {
  if (stack_.empty()) return std::nullopt;
  LayoutRef node = std::move(stack_.back());
  stack_.pop_back();
  auto children = node->children();
  // When the children cannot be loaded, the node is still returned and its subtree is silently
  // skipped, so a finished walk does not prove the tree was complete.
  if (children.ok()) {
    for (auto it = children->rbegin(); it != children->rend(); ++it) stack_.push_back(std::move(*it));
  }
  return node;
}

std::vector<LayoutRef> depth_first_layouts(const LayoutRef& root) {
  std::vector<LayoutRef> out;
  DepthFirstTraversal walk(root);
  while (auto node = walk.next()) out.push_back(std::move(*node));
  return out;
}

}  // namespace tarnel

#include "tarnel/array/array/depth_first.hpp"

namespace tarnel {

std::optional<ArrayRef> DepthFirstArrayIterator::next() {
  if (stack_.empty()) return std::nullopt;
  ArrayRef node = std::move(stack_.back());
  stack_.pop_back();
  std::vector<ArrayRef> children = node.children();
  // Reversed, so that the first child is popped next.
  for (auto it = children.rbegin(); it != children.rend(); ++it) stack_.push_back(std::move(*it));
  return node;
}

}  // namespace tarnel

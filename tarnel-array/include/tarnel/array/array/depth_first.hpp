#pragma once
// A pre-order walk over an array tree: a node, then its children first to
// last, each with its own subtree before the next.
//
//     DepthFirstArrayIterator it(root);
//     while (std::optional<ArrayRef> node = it.next()) { ... }

#include <optional>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class DepthFirstArrayIterator {
 public:
  explicit DepthFirstArrayIterator(ArrayRef root) { stack_.push_back(std::move(root)); }

  // The next node of the walk; none once the tree is done.
  std::optional<ArrayRef> next();

 private:
  std::vector<ArrayRef> stack_;
};

}  // namespace tarnel

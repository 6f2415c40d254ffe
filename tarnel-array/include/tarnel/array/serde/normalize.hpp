#pragma once
// Restricting the encodings that reach serialized data. A node passes when
// its encoding is allowed or when it is canonical (canonical nodes always
// pass). Checking fails on the first node, in pre-order, that does not pass;
// executing replaces such a node by execution steps until it passes.

#include <unordered_set>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/session/id.hpp"

namespace tarnel {

class ExecutionCtx;

struct NormalizeOptions {
  std::unordered_set<Id> allowed;
  // Without a context the tree is only checked.
  ExecutionCtx* ctx = nullptr;
};

// The tree with every node passing: the same array when nothing changed.
TarnelResult<ArrayRef> normalize(ArrayRef array, const NormalizeOptions& options);

// Fails with an AssertionFailed error "normalize forbids encoding ({id})"
// naming the first node that does not pass.
TarnelResult<void> check_normalized(const ArrayRef& array, const std::unordered_set<Id>& allowed);

}  // namespace tarnel

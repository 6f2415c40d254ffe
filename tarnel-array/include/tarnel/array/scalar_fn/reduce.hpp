#pragma once
// The views through which a scalar function's rewrite rules work on both
// arrays and expressions: a node (`ReduceNode`) with its type, function and
// children, and a context that builds new nodes of the same kind.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include "tarnel/array/scalar_fn/scalar_fn.hpp"

namespace tarnel {

class ReduceNode {
 public:
  virtual ~ReduceNode() = default;

  // The node as what it is: exactly one of the two is present.
  virtual const ArrayRef* as_array() const { return nullptr; }
  virtual const Expression* as_expression() const { return nullptr; }
  // The node's logical type (an expression's may fail to compute).
  virtual TarnelResult<DType> node_dtype() const = 0;
  // The function when the node applies one.
  virtual std::optional<ScalarFnRef> scalar_fn() const = 0;
  // The child at `index`; an index beyond the children stops the program.
  virtual ReduceNodeRef child(size_t index) const = 0;
  virtual size_t child_count() const = 0;
};

class ReduceCtx {
 public:
  virtual ~ReduceCtx() = default;
  // A node of the caller's kind applying `function` to `children`.
  virtual TarnelResult<ReduceNodeRef> new_node(ScalarFnRef function, std::span<const ReduceNodeRef> children) const = 0;
};

class SimplifyCtx {
 public:
  virtual ~SimplifyCtx() = default;
  // The type `expr` yields in the current scope.
  virtual TarnelResult<DType> return_dtype(const Expression& expr) const = 0;
};

}  // namespace tarnel

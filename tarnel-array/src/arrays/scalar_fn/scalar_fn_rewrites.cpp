// The rewrites of scalar-function arrays, and the array side of the nodes
// that a function's own rewrite rule works on.
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> ScalarFn::reduce(const Data& data, const ArrayRef& array) {
  return ScalarFnArray::reduce_by_function(array, data.scalar_fn);
}

// Wraps the array in a node so that the function's rule can inspect it through scalar_fn and
// child, and build replacements through the context's new_node. An empty optional means that the
// rule found nothing to rewrite.
TarnelResult<std::optional<ArrayRef>> ScalarFnArray::reduce_by_function(const ArrayRef& array,
                                                                        const ScalarFnRef& function) {
  const ArrayReduceNode node(array);
  const ArrayReduceCtx ctx(array.len());
  TN_ASSIGN_OR_RETURN(std::optional<ReduceNodeRef> replacement, function.reduce(node, ctx));
  if (!replacement) return std::optional<ArrayRef>();
  // The array is copied into the result while `replacement` still keeps its node alive.
  return std::optional<ArrayRef>(reduce_node_array(**replacement));
}

// Nodes not backed by an array stop the process, so rules run on arrays must return and combine
// array nodes only.
const ArrayRef& reduce_node_array(const ReduceNode& node) {
  const ArrayRef* array = node.as_array();
  if (array == nullptr) tarnel_expect_failed("ReduceNode is not an ArrayRef");
  return *array;
}

// Empty for an array of another encoding, which is how a rule tells a nested function from a plain
// argument.
std::optional<ScalarFnRef> ArrayReduceNode::scalar_fn() const {
  if (const ScalarFnData* data = array_.data_if<ScalarFn>()) return data->scalar_fn;
  return std::nullopt;
}

ReduceNodeRef ArrayReduceNode::child(size_t index) const {
  std::optional<ArrayRef> child = array_.nth_child(index);
  if (!child) tarnel_expect_failed("child idx out of bounds");
  return std::make_shared<const ArrayReduceNode>(std::move(*child));
}

TarnelResult<ReduceNodeRef> ArrayReduceCtx::new_node(ScalarFnRef function,
                                                     std::span<const ReduceNodeRef> children) const {
  std::vector<ArrayRef> arrays;
  arrays.reserve(children.size());
  for (const ReduceNodeRef& child : children) arrays.push_back(reduce_node_array(*child));
  // Uses the row count of the array being rewritten, so a replacement without children can be
  // built and a child of another length is an error.
  TN_ASSIGN_OR_RETURN(ArrayRef built, ScalarFnArray::try_new_with_len(std::move(function), std::move(arrays), row_count_));
  return ReduceNodeRef(std::make_shared<const ArrayReduceNode>(std::move(built)));
}

}  // namespace tarnel

#pragma once
// Scalar-function arrays: the lazy form of applying one scalar function row
// by row to child arrays of equal length. Building one computes only the
// result type; the executor runs the function, and the optimizer may first
// rewrite it. There is one encoding per function: the array's encoding id is
// its function's id, so kernels are registered per function, while every
// such array shares one table of operations.

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/scalar_fn/reduce.hpp"
#include "tarnel/array/scalar_fn/scalar_fn.hpp"

namespace tarnel {

struct ScalarFnData {
  ScalarFnRef scalar_fn;

  // ScalarFnData { scalar_fn: ScalarFnRef { .. } }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct ScalarFn {
  using Data = ScalarFnData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::scalar_fn::vtable::ScalarFnVTable";
  // Never an array's own id: each array carries its function's.
  static Id id();

  // `encoding` is the id the record carries: it must be the function's.
  static TarnelResult<void> validate(Id encoding, const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // scalar_fn: tarnel.binary(=)
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // The function rule (pack and the function's own reduce operation).
  static TarnelResult<std::optional<ArrayRef>> reduce(const Data& data, const ArrayRef& array);
  // Slices move into every argument; filters into the one argument that is
  // not a constant (parents.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Runs the function over the children: one step, Done with its result.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

enum class Operator : uint8_t;
class FieldName;

// A typed handle over a scalar-function array.
class ScalarFnArray {
 public:
  // The plain function arrays of "tarnel.binary", "tarnel.mask" and
  // "tarnel.get_item", not optimized, for callers that want the function
  // array itself; every child must have `len` rows.
  static TarnelResult<ArrayRef> new_binary(uint64_t len, Operator op, std::array<ArrayRef, 2> children);
  // The children are the array and its mask, in this order.
  static TarnelResult<ArrayRef> new_mask(uint64_t len, std::array<ArrayRef, 2> children);
  static TarnelResult<ArrayRef> new_get_item(uint64_t len, FieldName name, ArrayRef array);

  // Length from the first child; no children is an error.
  static TarnelResult<ArrayRef> try_new(ScalarFnRef function, std::vector<ArrayRef> children);
  // Every child must have `len` rows; the type is the function's answer for the children's types.
  static TarnelResult<ArrayRef> try_new_with_len(ScalarFnRef function, std::vector<ArrayRef> children, uint64_t len);
  // The typed constructors' path: as `try_new_with_len`, a child of another
  // length reported as the lazy operations report it.
  static TarnelResult<ArrayRef> try_new_typed(ScalarFnRef function, std::vector<ArrayRef> children, uint64_t len);
  // The lazy operations' path: length from the first child (every other
  // child must have it), then the optimizer. No children is an error.
  static TarnelResult<ArrayRef> apply(ScalarFnRef function, std::vector<ArrayRef> children);

  // The handle viewed as a scalar-function array, if it is one.
  static std::optional<ScalarFnArray> from_array(ArrayRef array);

  // The function rule: the function's own reduce operation over the array.
  static TarnelResult<std::optional<ArrayRef>> reduce_by_function(const ArrayRef& array, const ScalarFnRef& function);

  // The function applied to one chunk of a chunked argument at `chunked_index`;
  // every other argument must be a constant and is repeated to the chunk's
  // length. Optimized.
  static TarnelResult<ArrayRef> for_chunk(const ArrayRef& array, size_t chunked_index, const ArrayRef& chunk);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const ScalarFnRef& scalar_fn() const { return array_.data<ScalarFn>().scalar_fn; }
  // The arguments in slot order; an absent slot stops the program.
  std::vector<ArrayRef> children() const;

 private:
  explicit ScalarFnArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// An array seen as a node of a function's rewrite rule.
class ArrayReduceNode final : public ReduceNode {
 public:
  explicit ArrayReduceNode(ArrayRef array) : array_(std::move(array)) {}
  const ArrayRef* as_array() const override { return &array_; }
  TarnelResult<DType> node_dtype() const override { return array_.dtype(); }
  std::optional<ScalarFnRef> scalar_fn() const override;
  ReduceNodeRef child(size_t index) const override;
  size_t child_count() const override { return array_.nchildren(); }

 private:
  ArrayRef array_;
};

// Builds scalar-function arrays of one row count from array nodes.
class ArrayReduceCtx final : public ReduceCtx {
 public:
  explicit ArrayReduceCtx(uint64_t row_count) : row_count_(row_count) {}
  TarnelResult<ReduceNodeRef> new_node(ScalarFnRef function, std::span<const ReduceNodeRef> children) const override;

 private:
  uint64_t row_count_;
};

// The array a rewrite rule's node holds; a node of another kind stops the program.
const ArrayRef& reduce_node_array(const ReduceNode& node);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::ScalarFn>::table;

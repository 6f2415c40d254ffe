#pragma once
// Constancy ("tarnel.is_constant"): whether every row holds the same value,
// nulls included (all null is constant, null mixed with values is not).
// Values are compared bit for bit: two NaNs are equal only with the same
// bits, and 0.0 differs from -0.0. `is_constant` answers from the cached
// statistic and from structure first and runs the aggregate only when they
// do not decide; encodings' kernels answer with `is_constant_partial`.

#include <optional>

#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

class BoolArray;
class ExtensionArray;
class PrimitiveArray;
class StructArray;
class VarBinViewArray;

// The nullable struct {is_constant: Bool, value: the input made nullable}.
DType is_constant_partial_dtype(const DType& dtype);

// The partial of an array whose answer the caller has: {false, null} when not
// constant, {true, first value} when constant, the null struct for an empty array.
TarnelResult<Scalar> is_constant_partial(const ArrayRef& array, bool is_constant, ExecutionCtx& ctx);

// The running state: the first value observed (nullable) and the verdict.
struct IsConstantState {
  std::optional<Scalar> first;
  DType dtype;
  bool is_constant = true;

  // Consumes `value`; the verdict falls unless it equals the first value.
  void observe(Scalar value);
};

// ---- Kernels: arrays of at least two rows and no null row ------------------------------
bool bool_is_constant(const BoolArray& array);
bool primitive_is_constant(const PrimitiveArray& array);
bool decimal_is_constant(const ArrayRef& array);
// Views naming bytes outside their data buffers are an error.
TarnelResult<bool> varbinview_is_constant(const VarBinViewArray& array);
// Sizes constant, then all lists empty, constant offsets, or every list's
// elements equal to the first list's.
TarnelResult<bool> listview_is_constant(const ArrayRef& array, ExecutionCtx& ctx);
// Every list's element slice equal to the first one's.
TarnelResult<bool> fixed_size_list_is_constant(const ArrayRef& array, ExecutionCtx& ctx);
// Same values at the same positions, nulls at the same positions.
TarnelResult<bool> elements_equal(const ArrayRef& a, const ArrayRef& b, ExecutionCtx& ctx);
// Every field constant (each field's answer is cached on it).
TarnelResult<bool> struct_is_constant(const StructArray& array, ExecutionCtx& ctx);
TarnelResult<bool> extension_is_constant(const ExtensionArray& array, ExecutionCtx& ctx);

struct IsConstantAggregate {
  using Options = EmptyOptions;
  using State = IsConstantState;

  static Id id();
  // Every type but Null and Variant.
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options&, const DType& input);
  static State empty_state(const Options&, const DType& input) { return State{std::nullopt, input, true}; }
  static bool is_saturated(const State& state) { return !state.is_constant; }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
  // False when nothing was observed, else the verdict.
  static TarnelResult<Scalar> final_scalar(const State& state);
  // Has no serialized form: asking is an error ("... is not yet serializable").
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options&);
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// Whether the array is constant; cached as the exact IsConstant statistic
// except for the answers that depend only on its length or type.
TarnelResult<bool> is_constant(const ArrayRef& array, ExecutionCtx& ctx);

}  // namespace tarnel

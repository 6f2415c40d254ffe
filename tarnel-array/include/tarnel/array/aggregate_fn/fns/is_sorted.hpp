#pragma once
// Sortedness ("tarnel.is_sorted"): whether the rows ascend, non-strictly (no
// row below the one before it) or strictly (every row above the one before
// it), with nulls first: a null is below every value and equal to another
// null. Floats follow totalOrder, strings and bytes compare bytewise.
// `compute_is_sorted` answers from statistics and structure first and runs
// the aggregate only when it must; encodings' kernels answer with
// `is_sorted_partial`.

#include <optional>

#include "tarnel/array/aggregate_fn/options.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

class BoolArray;
class ExtensionArray;
class PrimitiveArray;
class VarBinViewArray;

// The nullable struct {is_sorted: Bool, strict: Bool, first_value, last_value}
// (the values of the input type made nullable).
DType is_sorted_partial_dtype(const DType& dtype);

// The partial of an array whose answer the caller has: its flags and its
// first and last rows; the null struct for an empty array.
TarnelResult<Scalar> is_sorted_partial(const ArrayRef& array, bool is_sorted, bool strict, ExecutionCtx& ctx);

// Stores an answer as exact statistics with what it implies: strictly sorted
// implies sorted, not sorted implies not strictly sorted.
void cache_is_sorted(const ArrayRef& array, bool strict, bool value);

// The running state: the verdict and the first and last rows seen (a null
// row is a null scalar).
struct IsSortedState {
  std::optional<Scalar> first;
  std::optional<Scalar> last;
  DType dtype;
  bool sorted = true;
  bool strict = false;

  // Whether `next` may follow the last row seen (always, with none seen).
  bool boundary_holds(const Scalar& next) const;
};

// ---- Kernels: one canonical chunk of at least one row ------------------------------------------
TarnelResult<bool> is_sorted_bool(const BoolArray& array, bool strict, ExecutionCtx& ctx);
TarnelResult<bool> is_sorted_primitive(const PrimitiveArray& array, bool strict, ExecutionCtx& ctx);
// The stored integers of the array's width, signed; the scale plays no part.
TarnelResult<bool> is_sorted_decimal(const ArrayRef& array, bool strict, ExecutionCtx& ctx);
TarnelResult<bool> is_sorted_varbinview(const VarBinViewArray& array, bool strict, ExecutionCtx& ctx);
// The storage's answer (cached on the storage).
TarnelResult<bool> is_sorted_extension(const ExtensionArray& array, bool strict, ExecutionCtx& ctx);

struct IsSortedAggregate {
  using Options = IsSortedOptions;
  using State = IsSortedState;

  static Id id();
  // Bool, Primitive, Decimal, Utf8 and Binary.
  static std::optional<DType> return_dtype(const Options&, const DType& input);
  static std::optional<DType> partial_dtype(const Options&, const DType& input);
  static State empty_state(const Options& options, const DType& input) {
    return State{std::nullopt, std::nullopt, input, true, options.strict};
  }
  static bool is_saturated(const State& state) { return !state.sorted; }
  static TarnelResult<void> merge_partial(State& state, Scalar partial);
  static TarnelResult<void> accumulate_columnar(State& state, const Columnar& chunk, ExecutionCtx& ctx);
  static TarnelResult<Scalar> partial_scalar(const State& state);
  // True when nothing was seen, else the verdict.
  static TarnelResult<Scalar> final_scalar(const State& state);
  // Has no serialized form: asking is an error ("... is not yet serializable").
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize_options(const Options&);
  static TarnelResult<AggregateFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// Sortedness under the strictness; cached as exact IsSorted / IsStrictSorted
// statistics except for answers that depend only on length or type.
TarnelResult<bool> compute_is_sorted(const ArrayRef& array, bool strict, ExecutionCtx& ctx);
inline TarnelResult<bool> is_sorted(const ArrayRef& array, ExecutionCtx& ctx) {
  return compute_is_sorted(array, false, ctx);
}
inline TarnelResult<bool> is_strict_sorted(const ArrayRef& array, ExecutionCtx& ctx) {
  return compute_is_sorted(array, true, ctx);
}

}  // namespace tarnel

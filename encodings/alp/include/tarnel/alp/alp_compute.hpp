#pragma once
// The operations that ALP arrays answer on their encoded form: comparisons
// and between with constants become integer comparisons of the encoded
// child; casts of nullability, masks, slices, filters and takes apply to
// the encoded child and the patches and keep the exponents.

#include <cstdint>
#include <optional>
#include <string_view>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/alp/alp.hpp"

namespace tarnel::alp {

// `array op other` for a constant `other` of the array's float type, as a
// comparison of the encoded integers with integer bounds chosen so that the
// answer equals the comparison of every decoded value under the float
// order (totalOrder: -0.0 below +0.0, NaN above +inf); null rows stay null.
// With patches the encoded answer is computed and each patched row's bit
// set from its exact value. None for a non-constant or null operand, or a
// constant of another type.
TarnelResult<std::optional<ArrayRef>> alp_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                  ExecutionCtx& ctx);
// lower (<, <=) array (<, <=) upper for constant bounds, likewise; none
// with patches (a reduce rule computes nothing).
TarnelResult<std::optional<ArrayRef>> alp_between(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                                                  const BetweenOptions& options);
// The same with patches too, as an execute-parent kernel: the encoded answer
// computed, each patched row's bit then set from its exact value.
TarnelResult<std::optional<ArrayRef>> alp_between_patched(const ArrayRef& array, const ArrayRef& lower,
                                                          const ArrayRef& upper, const BetweenOptions& options,
                                                          ExecutionCtx& ctx);

// A cast that changes only nullability; none for any other target.
TarnelResult<std::optional<ArrayRef>> alp_cast(const ArrayRef& array, const DType& target);
// Rows where `mask` (canonical booleans) is false become null; none with patches.
TarnelResult<std::optional<ArrayRef>> alp_reduce_mask(const ArrayRef& array, const ArrayRef& mask);
// The same for any boolean mask, dropping the patches of rows that become null.
TarnelResult<std::optional<ArrayRef>> alp_mask(const ArrayRef& array, const ArrayRef& mask, ExecutionCtx& ctx);
TarnelResult<std::optional<ArrayRef>> alp_slice(const ArrayRef& array, uint64_t start, uint64_t end,
                                                ExecutionCtx& ctx);
TarnelResult<std::optional<ArrayRef>> alp_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx);
TarnelResult<std::optional<ArrayRef>> alp_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);

// The operations above as the generic parent adaptors read them.
struct ALPKernels {
  using Encoding = ALP;
  static constexpr std::string_view name = "ALP";
  static constexpr auto compare = &alp_compare;
  static constexpr auto between = &alp_between;
  static constexpr auto reduce_mask = &alp_reduce_mask;
  static constexpr auto mask = &alp_mask;
  static constexpr auto slice = &alp_slice;
  static constexpr auto filter = &alp_filter;
  static constexpr auto take = &alp_take;
};

// The between of patched arrays, which must compute, for the execute adaptor.
struct ALPPatchedBetween {
  using Encoding = ALP;
  static constexpr std::string_view name = "ALP";
  static constexpr auto between = &alp_between_patched;
};

}  // namespace tarnel::alp

#pragma once
// The body of `cast_values<F, T>`; included only by the files that compile
// its instances.

#include "primitive_cast_pair.hpp"

#include <algorithm>

#include <tarnel/compute/lane_kernels/convert.hpp>

#include "tarnel/array/arrays/primitive/primitive_cast.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::primitive_cast {

namespace lk = lane_kernels;

// f64 to f16 in one rounding (through f32 would round twice).
struct RoundOnceToHalf {
  [[gnu::always_inline]] f16 operator()(double x) const noexcept { return f16::from_f64(x); }
};

// The conversion of the route that statistics proved: the plain cast of each value.
template <class F, class T>
void convert_values(std::span<const F> values, std::span<T> out) {
  if constexpr (std::is_same_v<F, double> && std::is_same_v<T, f16>) {
    lk::map_into(values, out, RoundOnceToHalf{});
  } else {
    lk::convert_into<F, T>(values, out);
  }
}

template <class X>
inline constexpr bool kFloatLane = std::is_floating_point_v<X> || std::is_same_v<X, f16>;

// A strictly wider target of the same kind (or a float beside an integer)
// holds every value exactly: such pairs probe nothing and read no validity.
template <class F, class T>
inline constexpr bool kLossless =
    sizeof(T) > sizeof(F) &&
    ((std::is_integral_v<F> && std::is_integral_v<T> && std::is_signed_v<F> == std::is_signed_v<T>) ||
     (std::is_integral_v<F> && kFloatLane<T>) || (kFloatLane<F> && kFloatLane<T>));

template <class F, class T>
TarnelResult<ArrayRef> cast_values(const ArrayRef& array, Validity validity, ExecutionCtx& ctx) {
  const std::span<const F> values = PrimitiveArray::as_slice<F>(array.data<Primitive>());
  const uint64_t n = array.len();
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  const std::span<T> slots = out.spare_capacity().first(n);

  constexpr bool kCanFail = lk::CheckedCast<F, T>::can_fail;
  bool tested = false;
  if constexpr (!kLossless<F, T>) {
    const DType probe = DType::primitive(ptype_of<T>, Nullability::NonNullable);
    bool proven = min_max_fit_in(array, probe) == MinMaxFit::Fits;
    // Min and Max skip NaN, so they alone cannot prove a float fits an integer.
    if constexpr (kCanFail && !std::is_integral_v<F>) proven = proven && proven_nan_free(array);
    tested = !proven;
  }

  if (!tested) {
    convert_values<F, T>(values, slots);
  } else {
    TN_ASSIGN_OR_RETURN(Validity own, array.validity());
    TN_ASSIGN_OR_RETURN(Mask mask, own.to_logical(n, ctx));
    // A value the target cannot hold is stored as 0, at a null row too; with
    // no valid row nothing is converted.
    bool failed = false;
    if (mask.all_false()) {
      std::ranges::fill(slots, T{});
    } else if constexpr (!kCanFail) {
      // No value can fail: the mask only decides the all-null case above.
      convert_values<F, T>(values, slots);
    } else if (mask.all_true()) {
      failed = lk::try_convert_into<F, T>(values, slots).has_value();
    } else {
      failed = lk::try_convert_into_masked<F, T>(values, mask.values()->bit_buffer(), slots).has_value();
    }
    if (failed) return cast_range_error(ptype_of<F>, ptype_of<T>);
  }

  out.set_len(n);
  return PrimitiveArray::from_buffer(std::move(out).freeze(), std::move(validity)).into_array();
}

}  // namespace tarnel::primitive_cast

// Used inside namespace tarnel::primitive_cast.
#define TN_CAST_VALUES_INSTANCE(F, T) \
  template TarnelResult<ArrayRef> cast_values<F, T>(const ArrayRef&, Validity, ExecutionCtx&);

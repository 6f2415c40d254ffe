#pragma once
// The body of `cast_values<F, T>`; included only by the files that compile
// its instances.

#include "primitive_cast_pair.hpp"

#include <algorithm>
#include <optional>
#include <variant>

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

// The conversion of a pair that rejects no value: the plain cast of each value.
template <class F, class T>
void convert_values(std::span<const F> values, std::span<T> out) {
  if constexpr (std::is_same_v<F, double> && std::is_same_v<T, f16>) {
    lk::map_into(values, out, RoundOnceToHalf{});
  } else {
    lk::convert_into<F, T>(values, out);
  }
}

// A pair whose target is wider and of the source's kind (or a float target
// of an integer): every value is exact there, so nothing is probed or read.
template <class F, class T>
inline constexpr bool kLosslessPair = [] {
  constexpr bool float_from = !std::is_integral_v<F>;
  constexpr bool float_to = !std::is_integral_v<T>;
  if constexpr (std::is_same_v<F, T>) return true;
  else if constexpr (sizeof(T) <= sizeof(F)) return false;
  else if constexpr (float_to) return true;
  else return !float_from && std::is_signed_v<F> == std::is_signed_v<T>;
}();

// The values' storage when the cast is its only holder, else none. The
// caller's array holds host storage too, so only a copy made from a device
// allocation is ever handed out.
template <class F>
std::optional<BufferMut<F>> sole_values(const ArrayRef& array) {
  std::optional<PrimitiveArray> second = PrimitiveArray::from_array(array);
  std::variant<BufferMut<F>, Buffer<F>> values = std::move(*second).template try_into_buffer_mut<F>();
  if (BufferMut<F>* owned = std::get_if<BufferMut<F>>(&values)) return std::move(*owned);
  return std::nullopt;
}

// The pair's conversion where the values stand, for a mask with valid rows.
template <class F, class T>
TarnelResult<ArrayRef> cast_in_place(BufferMut<F> values, const Mask& mask, Validity validity) {
  lk::ReinterpretSink<F, T> sink(std::move(values));
  bool failed = false;
  if constexpr (!lk::CheckedCast<F, T>::can_fail) {
    lk::convert_in_place<F, T>(sink);
  } else if (mask.all_true()) {
    failed = lk::try_convert_in_place<F, T>(sink).has_value();
  } else {
    failed = lk::try_convert_in_place_masked<F, T>(sink, mask.values()->bit_buffer()).has_value();
  }
  if (failed) return cast_range_error(ptype_of<F>, ptype_of<T>);
  return PrimitiveArray::from_buffer(std::move(sink).into_buffer(), std::move(validity)).into_array();
}

// Every valid value is tested, whatever the cached statistics claim: they may
// come from a file, and a value they leave out would be converted silently
// to another number.
template <class F, class T>
TarnelResult<ArrayRef> cast_values(const ArrayRef& array, Validity validity, ExecutionCtx& ctx) {
  const uint64_t n = array.len();
  constexpr bool can_fail = lk::CheckedCast<F, T>::can_fail;
  std::optional<Mask> mask;
  if constexpr (!kLosslessPair<F, T>) {
    TN_ASSIGN_OR_RETURN(Validity own, array.validity());
    TN_ASSIGN_OR_RETURN(mask, own.to_logical(n, ctx));
    if constexpr (sizeof(F) == sizeof(T)) {
      if (!mask->all_false()) {
        if (std::optional<BufferMut<F>> owned = sole_values<F>(array)) {
          return cast_in_place<F, T>(std::move(*owned), *mask, std::move(validity));
        }
      }
    }
  }

  const std::span<const F> values = PrimitiveArray::as_slice<F>(array.data<Primitive>());
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(n, Alignment::of<T>());
  const std::span<T> slots = out.spare_capacity().first(n);
  // A value the target cannot hold is stored as 0, at a null row too; with
  // no valid row nothing is converted. A pair that rejects nothing stores
  // what its plain conversion gives.
  bool failed = false;
  if (!mask || !can_fail) {
    if (mask && mask->all_false()) std::ranges::fill(slots, T{});
    else convert_values<F, T>(values, slots);
  } else if (mask->all_true()) {
    failed = lk::try_convert_into<F, T>(values, slots).has_value();
  } else if (mask->all_false()) {
    std::ranges::fill(slots, T{});
  } else {
    failed = lk::try_convert_into_masked<F, T>(values, mask->values()->bit_buffer(), slots).has_value();
  }
  if (failed) return cast_range_error(ptype_of<F>, ptype_of<T>);

  out.set_len(n);
  return PrimitiveArray::from_buffer(std::move(out).freeze(), std::move(validity)).into_array();
}

}  // namespace tarnel::primitive_cast

// Used inside namespace tarnel::primitive_cast.
#define TN_CAST_VALUES_INSTANCE(F, T) \
  template TarnelResult<ArrayRef> cast_values<F, T>(const ArrayRef&, Validity, ExecutionCtx&);

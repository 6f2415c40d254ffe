/*
 * Turns an array into a dictionary: a builder hands out the codes and collects the values, and the
 * codes are then stored in the narrowest unsigned type that fits. With limits the builder may stop
 * early, leaving a dictionary shorter than the input. dict_encode_all sets no limits and treats a
 * short result as an error.
 */
#include "tarnel/array/arrays/dict/dict_encode.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"

namespace tarnel {

namespace {

// The cast loses nothing as long as To holds the largest code, which narrow_codes sees to.
template <class From, class To>
ArrayRef narrow_to(std::span<const From> codes) {
  BufferMut<To> out = BufferMut<To>::with_capacity(codes.size());
  for (const From c : codes) out.push(static_cast<To>(c));
  return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
}

// The codes in the narrowest unsigned type that holds the largest one.
ArrayRef narrow_codes(const PrimitiveArray& codes) {
  return match_each_unsigned_integer_ptype(codes.ptype(), [&]<class From>() -> ArrayRef {
    const std::span<const From> values = codes.as_slice<From>();
    // No codes count as a largest code of 0. A largest code of 300 is too big for u8, so the codes
    // become u16.
    const uint64_t largest = values.empty() ? 0 : *std::max_element(values.begin(), values.end());
    // The same thresholds as the code widths: k <= 255 fits u8, and so on.
    const PType target = dict_codes_ptype(largest);
    // Codes already in the right type are returned without a copy.
    if (target == codes.ptype()) return codes.array();
    return match_each_unsigned_integer_ptype(target, [&]<class To>() { return narrow_to<From, To>(values); });
  });
}

}  // namespace

TarnelResult<ArrayRef> dict_encode_limited(const ArrayRef& array, DictLimits limits, ExecutionCtx& ctx) {
  std::unique_ptr<DictBuilder> builder = new_dict_builder(array, limits);
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, builder->encode(array, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray codes, to_primitive(std::move(encoded), ctx));
  ArrayRef narrowed = narrow_codes(codes);
  // The values are taken only after encode has run, since encoding is what fills the builder.
  ArrayRef dict = DictArray::new_unchecked(std::move(narrowed), builder->take_values());
  // Every entry was made by a row that got its code.
  return DictArray::new_with_all_values_referenced(dict, true);
}

TarnelResult<ArrayRef> dict_encode_all(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef dict, dict_encode_limited(array, DictLimits::none(), ctx));
  if (dict.len() != array.len()) {
    return TarnelError::other(
        fmt::format("must have encoded all {} elements, but only encoded {}", array.len(), dict.len()));
  }
  return dict;
}

}  // namespace tarnel

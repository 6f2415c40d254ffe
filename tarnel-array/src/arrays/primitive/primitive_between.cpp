// Four loops, one per strictness pair, so the row loop never tests the
// options; 64 results are packed into one word before it is stored.
#include "tarnel/array/arrays/primitive/primitive_between.hpp"

#include "tarnel/array/aggregate_fn/float_order.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/between/between_adaptor.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_pack.hpp"

namespace tarnel {

namespace {

// Writes one bit per value, so words must have room for values.size() bits rounded up to whole
// words. With bounds 3 and 7 and only the lower one strict, 3 gives 0 while 4 and 7 give 1.
template <NativePType T, bool kLowerStrict, bool kUpperStrict>
void fill_words(std::span<const T> values, T lower, T upper, uint64_t* words) {
  // Bounds and values are compared through the same order_key, never directly, so all of them
  // follow one ordering. The bounds' keys are computed once, outside the loop.
  const auto lo = order_key(lower);
  const auto hi = order_key(upper);
  auto test = [&](T v) -> uint64_t {
    const auto k = order_key(v);
    const bool above = kLowerStrict ? lo < k : lo <= k;
    const bool below = kUpperStrict ? k < hi : k <= hi;
    // The bitwise & evaluates both tests without a short-circuit branch per row.
    return static_cast<uint64_t>(above & below);
  };
  const T* data = values.data();
  pack_bits_into(values.size(), words, [&](uint64_t i) { return test(data[i]); });
}

Nullability bool_nullability(bool nullable) { return nullable ? Nullability::Nullable : Nullability::NonNullable; }

}  // namespace

// Null rows are compared like any others; the validity copied from the input is what marks their
// results as null.
template <NativePType T>
ArrayRef between_values(const PrimitiveArray& array, T lower, T upper, Nullability nullability,
                        Strictness lower_strict, Strictness upper_strict) {
  const std::span<const T> values = array.as_slice<T>();
  const uint64_t n = array.len();
  // Storage is allotted in whole words and trimmed to whole bytes afterwards: 70 rows take 2
  // words, or 16 bytes, of which the bit buffer keeps 9.
  BufferMut<uint64_t> words = BufferMut<uint64_t>::zeroed((n + 63) / 64);
  const bool ls = lower_strict == Strictness::Strict;
  const bool us = upper_strict == Strictness::Strict;
  const std::span<const T> rows = values.first(n);
  if (ls && us) {
    fill_words<T, true, true>(rows, lower, upper, words.data());
  } else if (ls) {
    fill_words<T, true, false>(rows, lower, upper, words.data());
  } else if (us) {
    fill_words<T, false, true>(rows, lower, upper, words.data());
  } else {
    fill_words<T, false, false>(rows, lower, upper, words.data());
  }
  ByteBuffer bytes = std::move(words).freeze().into_byte_buffer();
  BitBuffer bits(bytes.slice(0, (n + 7) / 8), n);

  Validity validity = tarnel_expect(array.array().validity(), "validity should be derivable");
  // A nullable bound makes the result type nullable even if the array is not. The validity then
  // has to become all-valid, which changes the type without making any row null.
  if (nullability == Nullability::Nullable && validity.kind() == Validity::Kind::NonNullable) {
    validity = Validity::all_valid();
  }
  return tarnel_expect(BoolArray::try_new(std::move(bits), std::move(validity)), "Failed to create BoolArray")
      .into_array();
}

TarnelResult<std::optional<ArrayRef>> primitive_between(const PrimitiveArray& array, const ArrayRef& lower,
                                                        const ArrayRef& upper, const BetweenOptions& options) {
  std::optional<Scalar> lo = as_constant(lower);
  std::optional<Scalar> hi = as_constant(upper);
  // Only constant bounds are handled; if either one varies by row, the empty optional declines the
  // work.
  if (!lo || !hi) return std::optional<ArrayRef>();
  const Nullability nullability = bool_nullability(array.array().dtype().is_nullable() ||
                                                   lo->dtype().is_nullable() || hi->dtype().is_nullable());
  // The array's element type selects T, and both bounds must convert to it; a failed conversion is
  // returned as the error.
  return match_each_ptype(array.ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    TN_ASSIGN_OR_RETURN(T lo_value, lo->try_into<T>());
    TN_ASSIGN_OR_RETURN(T hi_value, hi->try_into<T>());
    return std::optional<ArrayRef>(between_values<T>(array, lo_value, hi_value, nullability, options.lower_strict,
                                                     options.upper_strict));
  });
}

#define TARNEL_BETWEEN_VALUES(T)                                                                           \
  template ArrayRef between_values<T>(const PrimitiveArray&, T, T, Nullability, Strictness, Strictness);
// The template's body is in this source file, so other files can link only against the types
// instantiated here. An element type added to the dispatch needs its own line.
TARNEL_BETWEEN_VALUES(uint8_t)
TARNEL_BETWEEN_VALUES(uint16_t)
TARNEL_BETWEEN_VALUES(uint32_t)
TARNEL_BETWEEN_VALUES(uint64_t)
TARNEL_BETWEEN_VALUES(int8_t)
TARNEL_BETWEEN_VALUES(int16_t)
TARNEL_BETWEEN_VALUES(int32_t)
TARNEL_BETWEEN_VALUES(int64_t)
TARNEL_BETWEEN_VALUES(f16)
TARNEL_BETWEEN_VALUES(float)
TARNEL_BETWEEN_VALUES(double)
#undef TARNEL_BETWEEN_VALUES

namespace {

TarnelResult<std::optional<ArrayRef>> between_kernel(const ArrayRef& array, const ArrayRef& lower,
                                                     const ArrayRef& upper, const BetweenOptions& options) {
  // The optional is dereferenced unchecked, so the array must be primitive. The registration below
  // meets this by filing the kernel under the Primitive id.
  return primitive_between(*PrimitiveArray::from_array(array), lower, upper, options);
}

}  // namespace

// Files the kernel under the pair of BetweenFn as parent and Primitive as child encoding.
void register_primitive_between(const EncodingTables& tables) {
  tables.execute_parent(BetweenFn::id(), Primitive::id(),
                        registered_execute_parent_kernel<Primitive, BetweenExecuteAdaptor<EncodingKernel<Primitive, &between_kernel>>>());
}

}  // namespace tarnel

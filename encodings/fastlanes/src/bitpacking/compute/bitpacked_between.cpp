// lower < x < upper (each bound strict or not) on a bit-packed array against
// two constants of the type of its values as read (stored, or zig-zag
// decoded), through the predicate sinks. Other bounds are left to the
// canonical between.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare.hpp>
#include <tarnel/utils/debug.hpp>

#include "../bitpacked_registration.hpp"
#include "stream_predicate.hpp"

namespace tarnel::fastlanes {

namespace {

// The range test keeps its span under a shift of the values: v + added lies
// in [low, low + span] exactly when v lies in [low - added, ...], wrapping.
template <class T>
TarnelResult<ArrayRef> between_typed(const BitPackedArray& array, T lower, T upper, const BetweenOptions& options,
                                     PackedForm form, uint64_t added, Nullability nullability, ExecutionCtx& ctx) {
  using U = std::make_unsigned_t<T>;
  const bool ls = options.lower_strict == Strictness::Strict;
  const bool us = options.upper_strict == Strictness::Strict;
  predicate::StreamPredicate<U> test = predicate::between_predicate<T>(lower, upper, ls, us);
  test.low = static_cast<U>(test.low - static_cast<U>(added));
  return predicate::stream_predicate<U>(array, test, form, nullability, ctx);
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> bitpacked_between(const BitPackedArray& array, const ArrayRef& lower,
                                                        const ArrayRef& upper, const BetweenOptions& options,
                                                        ExecutionCtx& ctx, PackedForm form, uint64_t added) {
  const std::optional<Scalar> lo = as_constant(lower);
  const std::optional<Scalar> hi = as_constant(upper);
  if (!lo || !hi || lo->is_null() || hi->is_null()) return std::optional<ArrayRef>();
  const PType ptype = predicate::tested_ptype(array, form);
  if (!lo->dtype().is_primitive() || lo->dtype().as_ptype() != ptype) return std::optional<ArrayRef>();
  if (!hi->dtype().is_primitive() || hi->dtype().as_ptype() != ptype) return std::optional<ArrayRef>();
  const Nullability nullability =
      array.array().dtype().is_nullable() || lo->dtype().is_nullable() || hi->dtype().is_nullable()
          ? Nullability::Nullable
          : Nullability::NonNullable;
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    const T lo_value = *lo->as_primitive().typed_value<T>();
    const T hi_value = *hi->as_primitive().typed_value<T>();
    TN_ASSIGN_OR_RETURN(ArrayRef out, between_typed<T>(array, lo_value, hi_value, options, form, added, nullability, ctx));
    return std::optional<ArrayRef>(std::move(out));
  });
}

namespace {

// The between parent over a bit-packed value child, through the shared
// adaptor (which answers the bounds' early cases first).
struct BitPackedBetween {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static TarnelResult<std::optional<ArrayRef>> between(const ArrayRef& child, const ArrayRef& lower,
                                                       const ArrayRef& upper, const BetweenOptions& options,
                                                       ExecutionCtx& ctx) {
    return bitpacked_between(*BitPackedArray::from_array(child), lower, upper, options, ctx);
  }
};

}  // namespace

void register_bitpacked_between(const EncodingTables& tables) {
  tables.execute_parent(BetweenFn::id(), BitPacked::id(), registered_execute_parent_kernel<BitPacked, BetweenExecuteAdaptor<BitPackedBetween>>());
}

}  // namespace tarnel::fastlanes

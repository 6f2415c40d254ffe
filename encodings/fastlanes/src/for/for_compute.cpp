// Kernels of frame-of-reference arrays that work on the encoded child:
// equality with a constant (the constant minus the reference, a bijection
// under wrapping), ordering comparisons over bit-packed offsets where no sum
// wraps, betweens over bit-packed offsets, and take.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/between/between_adaptor.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>

#include "for_distances.hpp"
#include "for_registration.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"
#include "tarnel/fastlanes/for.hpp"

namespace tarnel::fastlanes {

namespace {

// x op c for an ordering op over bit-packed offsets. Where r + the largest
// offset the child can hold stays inside the type, every valid x is r plus
// its offset without wrapping: at least r, and in the order of its offset
// read as unsigned. A constant below r then puts every row above it, which an
// unsigned compare with 0 answers (Gte: all, Lt: none). Otherwise (r = 250,
// offsets [3, 10] of u8 are [253, 4]) the values are decoded.
template <class T>
TarnelResult<std::optional<ArrayRef>> for_compare_ordered(const FoRArray& view, const BitPackedArray& offsets, T c,
                                                          CompareOperator op, Nullability nullability,
                                                          ExecutionCtx& ctx) {
  using U = std::make_unsigned_t<T>;
  const T reference = *view.reference().as_primitive().typed_value<T>();
  if (!no_sum_wraps<T>(reference, largest_distance(offsets.array()))) return std::optional<ArrayRef>();
  ArrayRef out;
  if (c < reference) {
    const bool above = op == CompareOperator::Gt || op == CompareOperator::Gte;
    TN_ASSIGN_OR_RETURN(out, bitpacked_compare_bits(offsets, 0, above ? CompareOperator::Gte : CompareOperator::Lt,
                                                    nullability, ctx));
  } else {
    const U distance = static_cast<U>(static_cast<U>(c) - static_cast<U>(reference));
    TN_ASSIGN_OR_RETURN(out, bitpacked_compare_bits(offsets, distance, op, nullability, ctx));
  }
  return std::optional<ArrayRef>(std::move(out));
}

TarnelResult<std::optional<ArrayRef>> for_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                  ExecutionCtx& ctx) {
  const std::optional<FoRArray> view = FoRArray::from_array(array);
  if (!view) return std::optional<ArrayRef>();
  const std::optional<Scalar> constant = as_constant(other);
  if (!constant || !constant->dtype().is_primitive() || constant->dtype().as_ptype() != view->ptype()) {
    return std::optional<ArrayRef>();
  }
  const std::optional<PValue> value = constant->as_primitive().pvalue();
  if (!value) return std::optional<ArrayRef>();
  if (op != CompareOperator::Eq && op != CompareOperator::NotEq) {
    const std::optional<BitPackedArray> offsets = BitPackedArray::from_array(view->encoded());
    if (!offsets) return std::optional<ArrayRef>();
    const Nullability nullability = array.dtype().is_nullable() || constant->dtype().is_nullable()
                                        ? Nullability::Nullable
                                        : Nullability::NonNullable;
    return match_each_integer_ptype(view->ptype(), [&]<class T>() {
      return for_compare_ordered<T>(*view, *offsets, value->get<T>(), op, nullability, ctx);
    });
  }
  return match_each_integer_ptype(view->ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    using U = std::make_unsigned_t<T>;
    const T reference = *view->reference().as_primitive().typed_value<T>();
    const T shifted = static_cast<T>(static_cast<U>(static_cast<U>(value->get<T>()) - static_cast<U>(reference)));
    ArrayRef rhs = ConstantArray::make(Scalar::primitive(shifted, constant->dtype().nullability()), array.len());
    TN_ASSIGN_OR_RETURN(ArrayRef out, binary_array(view->encoded(), std::move(rhs), to_operator(op)));
    return std::optional<ArrayRef>(std::move(out));
  });
}

// lower < x < upper on the packed offsets, with the reference added to each
// in the test; right whether or not the sums wrap, as the decoding wraps too.
TarnelResult<std::optional<ArrayRef>> for_between(const ArrayRef& array, const ArrayRef& lower, const ArrayRef& upper,
                                                  const BetweenOptions& options, ExecutionCtx& ctx) {
  const std::optional<FoRArray> view = FoRArray::from_array(array);
  if (!view) return std::optional<ArrayRef>();
  const std::optional<BitPackedArray> offsets = BitPackedArray::from_array(view->encoded());
  if (!offsets) return std::optional<ArrayRef>();
  const std::optional<PValue> reference = view->reference().as_primitive().pvalue();
  if (!reference) return std::optional<ArrayRef>();
  const uint64_t added = match_each_integer_ptype(view->ptype(), [&]<class T>() {
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(reference->get<T>()));
  });
  return bitpacked_between(*offsets, lower, upper, options, ctx, PackedForm::Stored, added);
}

TarnelResult<std::optional<ArrayRef>> for_take(const ArrayRef& values, const ArrayRef& codes, ExecutionCtx&) {
  const std::optional<FoRArray> view = FoRArray::from_array(values);
  if (!view) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(ArrayRef taken, view->encoded().take(codes));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FoRArray::try_new(std::move(taken), view->reference()));
  return std::optional<ArrayRef>(std::move(out));
}

struct FoRCompare {
  using Encoding = FoR;
  static constexpr std::string_view name = "FoR";
  static constexpr auto compare = &for_compare;
};

struct FoRBetween {
  using Encoding = FoR;
  static constexpr std::string_view name = "FoR";
  static constexpr auto between = &for_between;
};

struct FoRTake {
  using Encoding = FoR;
  static constexpr std::string_view name = "FoR";
  static constexpr auto take = &for_take;
};

}  // namespace

void register_for_compute(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), FoR::id(), registered_execute_parent_kernel<FoR, CompareExecuteAdaptor<FoRCompare>>());
  tables.execute_parent(BetweenFn::id(), FoR::id(), registered_execute_parent_kernel<FoR, BetweenExecuteAdaptor<FoRBetween>>());
  tables.execute_parent(Dict::id(), FoR::id(), registered_execute_parent_kernel<FoR, TakeExecuteAdaptor<FoRTake>>());
}

}  // namespace tarnel::fastlanes

// x OP c on a bit-packed array against a constant of the type of its values
// as read (stored, or zig-zag decoded), through the predicate sinks
// (stream_predicate.hpp): every width takes this road, the type's full
// width and width 0 (where only the patches differ) too.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp>

#include "../bitpacked_registration.hpp"
#include "stream_predicate.hpp"

namespace tarnel::fastlanes {

namespace {

// T's own order: signed for the signed types, the stored bits as unsigned
// for the unsigned ones.
template <class T>
TarnelResult<ArrayRef> compare_typed(const BitPackedArray& array, T c, CompareOperator op, PackedForm form,
                                     Nullability nullability, ExecutionCtx& ctx) {
  return predicate::stream_predicate<std::make_unsigned_t<T>>(array, predicate::compare_predicate<T>(op, c), form,
                                                              nullability, ctx);
}

TarnelResult<std::optional<ArrayRef>> compare_kernel(const ArrayRef& child, const ArrayRef& other, CompareOperator op,
                                                     ExecutionCtx& ctx) {
  return bitpacked_compare(*BitPackedArray::from_array(child), other, op, ctx);
}

struct BitPackedCompare {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static constexpr auto compare = &compare_kernel;
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> bitpacked_compare(const BitPackedArray& array, const ArrayRef& other,
                                                        CompareOperator op, ExecutionCtx& ctx, PackedForm form) {
  const std::optional<Scalar> constant = as_constant(other);
  if (!constant || constant->is_null()) return std::optional<ArrayRef>();
  const PType ptype = predicate::tested_ptype(array, form);
  if (!constant->dtype().is_primitive() || constant->dtype().as_ptype() != ptype) return std::optional<ArrayRef>();
  const Nullability nullability = array.array().dtype().is_nullable() || constant->dtype().is_nullable()
                                      ? Nullability::Nullable
                                      : Nullability::NonNullable;
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    TN_ASSIGN_OR_RETURN(ArrayRef out,
                        compare_typed<T>(array, *constant->as_primitive().typed_value<T>(), op, form, nullability, ctx));
    return std::optional<ArrayRef>(std::move(out));
  });
}

TarnelResult<ArrayRef> bitpacked_compare_bits(const BitPackedArray& array, uint64_t constant, CompareOperator op,
                                              Nullability nullability, ExecutionCtx& ctx) {
  return match_each_unsigned_integer_ptype(ptype_to_unsigned(array.ptype()), [&]<class U>() {
    return compare_typed<U>(array, static_cast<U>(constant), op, PackedForm::Stored, nullability, ctx);
  });
}

void register_bitpacked_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), BitPacked::id(),
                        registered_execute_parent_kernel<BitPacked, CompareExecuteAdaptor<BitPackedCompare>>());
}

}  // namespace tarnel::fastlanes

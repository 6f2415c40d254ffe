// Casts of a bit-packed array: one that changes only nullability keeps the
// packed blocks and casts the validity and the patch values (a validity
// array may need reading, which the parent rule cannot do); a widening integer cast decodes once,
// straight into a builder of the target type. Other targets are left to
// decoding.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/builders/primitive_builder.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "bitpacked_nullability.hpp"
#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

namespace {

TarnelResult<std::optional<ArrayRef>> cast_nullability(const BitPackedArray& array, const DType& target,
                                                       ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  return bitpacked_with_nullability(array, std::move(cast), target);
}

TarnelResult<std::optional<ArrayRef>> cast_widening(const BitPackedArray& array, const DType& target,
                                                    ExecutionCtx& ctx) {
  // Nulls cannot go to a non-nullable target: checked before anything is decoded.
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_TRY(std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  return match_each_integer_ptype(target.as_ptype(), [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
    PrimitiveBuilder<T> builder(target.nullability(), array.len());
    TN_TRY(unpack_into_builder(array, builder, ctx));
    return std::optional<ArrayRef>(builder.finish());
  });
}

struct BitPackedCast {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& child, const DType& target, ExecutionCtx& ctx) {
    const BitPackedArray array = *BitPackedArray::from_array(child);
    if (child.dtype().eq_ignore_nullability(target)) return cast_nullability(array, target, ctx);
    if (!target.is_primitive() || !ptype_widens_exactly(array.ptype(), target.as_ptype())) return std::optional<ArrayRef>();
    return cast_widening(array, target, ctx);
  }
};

}  // namespace

void register_bitpacked_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), BitPacked::id(), registered_execute_parent_kernel<BitPacked, CastExecuteAdaptor<BitPackedCast>>());
}

}  // namespace tarnel::fastlanes

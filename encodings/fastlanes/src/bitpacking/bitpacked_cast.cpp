// A cast of a bit-packed array that changes only nullability keeps the
// packed blocks and casts the validity (a validity array may need reading,
// which the parent rule cannot do). Other targets are left to decoding.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

namespace {

struct BitPackedCast {
  using Encoding = BitPacked;
  static constexpr std::string_view name = "BitPacked";
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& child, const DType& target, ExecutionCtx& ctx) {
    if (!child.dtype().eq_ignore_nullability(target)) return std::optional<ArrayRef>();
    const BitPackedArray array = *BitPackedArray::from_array(child);
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef out, BitPackedArray::try_new(array.packed(), array.ptype(), cast, array.patches(),
                                                              array.bit_width(), array.len(), array.offset()));
    return std::optional<ArrayRef>(std::move(out));
  }
};

}  // namespace

void register_bitpacked_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), BitPacked::id(), execute_parent_kernel<CastExecuteAdaptor<BitPackedCast>>());
}

}  // namespace tarnel::fastlanes

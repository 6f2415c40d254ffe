// A cast to Bool of another nullability: the same bytes under a new validity.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>

#include "bytebool_registration.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel::bytebool {

namespace {

// Registers the cast kernel, which changes only the validity and leaves the bytes as they are.
// `ByteBoolCast` forwards to `bytebool_cast`, which gives none for a target that is not Bool.
struct ByteBoolCast {
  using Encoding = ByteBool;
  static constexpr std::string_view name = "ByteBool";
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return bytebool_cast(array, target, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> bytebool_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
  if (!target.is_boolean()) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // A validity that cannot take the target's nullability ends the cast here with its error, before
  // an array is made.
  TN_ASSIGN_OR_RETURN(Validity cast, std::move(validity).cast_nullability(target.nullability(), array.len(), ctx));
  // `make` derives the dtype from the cast validity, so the target's nullability reaches the
  // result through it alone.
  return std::optional<ArrayRef>(ByteBoolArray::make(ByteBoolArray::from_array(array)->buffer(), std::move(cast)));
}

void register_bytebool_cast(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), ByteBool::id(),
                        registered_execute_parent_kernel<ByteBool, CastExecuteAdaptor<ByteBoolCast>>());
}

}  // namespace tarnel::bytebool

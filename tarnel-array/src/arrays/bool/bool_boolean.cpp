/*
 * Runs a boolean binary operator when one operand is stored as Bool. The registration ties a
 * BinaryFn parent over a Bool child to an adaptor around BoolBoolean, which forwards both operands
 * to execute_boolean.
 */
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean_adaptor.hpp"

namespace tarnel {

namespace {

// The three-valued operator over the bits; the other operand is read in
// whatever encoding it has.
struct BoolBoolean {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static TarnelResult<std::optional<ArrayRef>> boolean(const ArrayRef& array, const ArrayRef& other, Operator op,
                                                       ExecutionCtx& ctx) {
    // Errors are passed on, and success always fills the optional, so this kernel never declines
    // an operator the way cast_bool declines a target.
    TN_ASSIGN_OR_RETURN(ArrayRef result, execute_boolean(array, other, op, ctx));
    return std::optional<ArrayRef>(std::move(result));
  }
};

}  // namespace

void register_bool_boolean(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), Bool::id(),
                        registered_execute_parent_kernel<Bool, BooleanExecuteAdaptor<BoolBoolean>>());
}

}  // namespace tarnel

// Take through a dictionary parent and constancy, both from the part alone.
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/dtype/decimal.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>

#include "decimal_byte_parts_registration.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

// Answers both questions by handing them to the integer part, since precision and scale are the
// same for each row. A dictionary over byte parts reaches the take through this adaptor, which
// wraps the plain result in an optional for the kernel interface. The constancy kernel is called
// through the aggregate table instead. The two register functions put these kernels into the
// encoding tables, and the dictionary and aggregate paths find them there.
struct DecimalBytePartsTake {
  using Encoding = DecimalByteParts;
  static constexpr std::string_view name = "DecimalByteParts";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& array, const ArrayRef& codes, ExecutionCtx&) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, decimal_byte_parts_take(array, codes));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

// "DecimalBytePartsIsConstantKernel"
TarnelResult<std::optional<Scalar>> decimal_byte_parts_is_constant(const AggregateFnRef& function,
                                                                   const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<DecimalBytePartsArray> view = DecimalBytePartsArray::from_array(array);
  // An empty optional declines the call, either because another aggregate was asked for or because
  // the array is not byte parts.
  if (!(function.id() == IsConstantAggregate::id()) || !view) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool constant, is_constant(view->msp(), ctx));
  // The yes or no comes from the part, but the partial result is made for the decimal array
  // itself.
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

// constinit demands initialization at compile time, so the kernel is ready before any registration
// code can run.
constinit const AggregateKernel kIsConstant{"DecimalBytePartsIsConstantKernel", &decimal_byte_parts_is_constant};

}  // namespace

// The array must be byte parts, because the view is used without a test. Codes may hold nulls:
// {null, 1} over {7, 8, 9} takes the part {null, 8}, and the result becomes nullable with it even
// if the array was not.
TarnelResult<ArrayRef> decimal_byte_parts_take(const ArrayRef& array, const ArrayRef& codes) {
  TN_ASSIGN_OR_RETURN(ArrayRef taken, DecimalBytePartsArray::from_array(array)->msp().take(codes));
  const DecimalDType decimal = array.dtype().as_decimal();
  return DecimalBytePartsArray::try_new(std::move(taken), decimal.precision(), decimal.scale());
}

void register_decimal_byte_parts_take(const EncodingTables& tables) {
  // The parent's id comes first and the child's second: the kernel serves a dictionary whose
  // values are byte parts.
  tables.execute_parent(Dict::id(), DecimalByteParts::id(),
                        registered_execute_parent_kernel<DecimalByteParts, TakeExecuteAdaptor<DecimalBytePartsTake>>());
}

void register_decimal_byte_parts_aggregates(const EncodingTables& tables) {
  tables.aggregate(DecimalByteParts::id(), IsConstantAggregate::id(), kIsConstant);
}

}  // namespace tarnel::decimal_byte_parts

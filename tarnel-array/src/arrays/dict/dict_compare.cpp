/*
 * Compares a dictionary array with a constant by comparing each dictionary value once and reading
 * the answers through the unchanged codes. The kernel is registered for a binary parent over a
 * dictionary child, and DictCompare only passes the call on to dict_compare_constant. An empty
 * optional means that no answer is given here.
 */
#include "tarnel/array/arrays/dict/dict_compare.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_adaptor.hpp"

namespace tarnel {

namespace {

struct DictCompare {
  using Encoding = Dict;
  static constexpr std::string_view name = "Dict";
  static TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx) {
    return dict_compare_constant(array, other, op, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> dict_compare_constant(const ArrayRef& dict, const ArrayRef& other,
                                                            CompareOperator op, ExecutionCtx& ctx) {
  const DictArray d = *DictArray::from_array(dict);
  const ArrayRef& codes = d.codes();
  const ArrayRef& values = d.values();
  // The work grows with the number of values, so it pays only when there are at least as many
  // rows. Ten rows left over a thousand values would cost a thousand comparisons.
  if (codes.len() < values.len() || !other.is<Constant>()) return std::optional<ArrayRef>();
  // The constant is remade because other has one entry per row, while the comparison here runs
  // over the values.
  ArrayRef constant = ConstantArray::make(other.data<Constant>().scalar, values.len());
  TN_ASSIGN_OR_RETURN(ArrayRef compared, binary_array(values, std::move(constant), to_operator(op)));
  // Entry k of compared answers for value k, so the old codes still fit, and so does the flag
  // about which entries are used.
  ArrayRef results =
      DictArray::new_with_all_values_referenced(DictArray::new_unchecked(codes, std::move(compared)),
                                                d.all_values_referenced());
  TN_ASSIGN_OR_RETURN(ArrayRef canonical, execute_until_canonical(std::move(results), ctx));
  return std::optional<ArrayRef>(std::move(canonical));
}

void register_dict_compare(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), Dict::id(),
                        registered_execute_parent_kernel<Dict, CompareExecuteAdaptor<DictCompare>>());
}

}  // namespace tarnel

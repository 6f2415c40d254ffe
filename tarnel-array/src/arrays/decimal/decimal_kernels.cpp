// The take of a decimal child of a lazy take.
#include "optimizer/selection_kernels.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"

namespace tarnel {

namespace {

struct DecimalSelect {
  using Encoding = Decimal;
  static constexpr std::string_view name = "Decimal";
  // Row i of the result is the value at codes[i], so the result has one row per code, not per
  // value.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return DecimalArray::take(values, codes, ctx);
  }
};

}  // namespace

// The key pairs the parent's id with the child's, in that order: this kernel runs for a Dict whose
// child is Decimal.
void register_decimal_selection_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(Dict::id(), Decimal::id()),
                                  execute_parent_kernel<TakeExecuteAdaptor<DecimalSelect>>());
}

}  // namespace tarnel

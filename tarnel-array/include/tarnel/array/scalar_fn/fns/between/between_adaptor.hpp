#pragma once
// The execute-parent adaptor of a between parent over one encoding's array:
// it applies when the array is the value argument, answers the early cases
// (empty array, constant null bound) with `between_precondition`, and hands
// the bounds and options to the encoding's kernel, which may decline.
//
// K provides:
//     using Encoding = Decimal;
//     static constexpr std::string_view name = "Decimal";
//     static TarnelResult<std::optional<ArrayRef>> between(const ArrayRef& array, const ArrayRef& lower,
//                                                          const ArrayRef& upper, const BetweenOptions&);
// (or with a last ExecutionCtx& argument, for kernels that must compute).
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(BetweenFn::id(), Decimal::id()),
//                                     execute_parent_kernel<BetweenExecuteAdaptor<DecimalBetween>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/between/between.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"

namespace tarnel {

template <class K>
struct BetweenExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("BetweenExecuteAdaptor(" + std::string(K::name) + ")"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (child_index != 0 || !child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    const ScalarFnData* data = parent.data_if<ScalarFn>();
    if (data == nullptr || !data->scalar_fn.is<BetweenFn>()) return std::optional<ArrayRef>{};
    const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, between_precondition(child, args[1], args[2]));
    if (early) return early;
    const BetweenOptions& options = data->scalar_fn.options<BetweenFn>();
    if constexpr (requires { K::between(child, args[1], args[2], options, ctx); }) {
      return K::between(child, args[1], args[2], options, ctx);
    } else {
      return K::between(child, args[1], args[2], options);
    }
  }
};

// The same as a parent-reduce rule, for encodings that answer a between
// on their encoded form without executing anything.
template <class K>
struct BetweenReduceAdaptor {
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const ArrayRef& child, const ArrayRef& parent,
                                                             size_t child_index) {
    const ScalarFnData* data = parent.data_if<ScalarFn>();
    if (data == nullptr || !data->scalar_fn.is<BetweenFn>() || child_index != 0) return std::optional<ArrayRef>{};
    if (!child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
    TN_ASSERT(args.size() >= 3, "a between has three children");
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, between_precondition(child, args[1], args[2]));
    if (early) return early;
    return K::between(child, args[1], args[2], data->scalar_fn.options<BetweenFn>());
  }
};

}  // namespace tarnel

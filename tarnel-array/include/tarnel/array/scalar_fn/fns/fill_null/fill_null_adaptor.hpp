#pragma once
// The execute-parent adaptor of a fill-null parent over one encoding's array:
// it applies when the array is the input and the fill value is a constant,
// answers the early cases with `fill_null_precondition`, and hands the rest
// (an input with a validity array) to the encoding's kernel.
//
// A fill value that is not a constant declines rather than stops: the
// function's own execution then reports it as an error, and a parent read
// from a file must never stop the program.
//
// K provides:
//     using Encoding = Decimal;
//     static constexpr std::string_view name = "Decimal";
//     static TarnelResult<std::optional<ArrayRef>> fill_null(const ArrayRef& array, const Scalar& fill, ExecutionCtx&);
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(FillNullFn::id(), Decimal::id()),
//                                     execute_parent_kernel<FillNullExecuteAdaptor<DecimalFillNull>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"

namespace tarnel {

template <class K>
struct FillNullExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("FillNullExecuteAdaptor(" + std::string(K::name) + ")"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (child_index != 0 || !child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    const ScalarFnData* data = parent.data_if<ScalarFn>();
    if (data == nullptr || !data->scalar_fn.is<FillNullFn>()) return std::optional<ArrayRef>{};
    std::optional<Scalar> fill = as_constant(ScalarFnArray::from_array(parent)->children()[1]);
    if (!fill) return std::optional<ArrayRef>{};
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, fill_null_precondition(child, *fill));
    if (early) return early;
    return K::fill_null(child, *fill, ctx);
  }
};

}  // namespace tarnel

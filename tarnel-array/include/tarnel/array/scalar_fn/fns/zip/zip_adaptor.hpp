#pragma once
// The execute-parent adaptor of a zip parent over one encoding's array: it
// applies when the array is the zip's if_true argument and hands if_false and
// the mask to the encoding's kernel, which may decline with none.
//
// K provides:
//     using Encoding = Bool;
//     static constexpr std::string_view name = "Bool";
//     static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
//                                                      const ArrayRef& mask, ExecutionCtx&);
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(ZipFn::id(), Bool::id()),
//                                     execute_parent_kernel<ZipExecuteAdaptor<BoolZip>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"

namespace tarnel {

template <class K>
struct ZipExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("ZipExecuteAdaptor(" + std::string(K::name) + ")"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (child_index != 0 || !child.is<typename K::Encoding>()) return std::optional<ArrayRef>{};
    const ScalarFnData* data = parent.data_if<ScalarFn>();
    if (data == nullptr || !data->scalar_fn.is<ZipFn>()) return std::optional<ArrayRef>{};
    const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
    return K::zip(child, args[1], args[2], ctx);
  }
};

}  // namespace tarnel

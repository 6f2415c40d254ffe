#pragma once
// The execute-parent adaptor of a byte length over one encoding's array,
// which must be the function's input.
//
// K provides:
//     using Encoding = FSST;
//     static constexpr std::string_view name = "FSST";
//     static TarnelResult<ArrayRef> byte_length(const ArrayRef& array, ExecutionCtx&);
// Registration:
//     tables.execute_parent(ByteLengthFn::id(), FSST::id(),
//                           execute_parent_kernel<ByteLengthExecuteAdaptor<FsstByteLength>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/exact_scalar_fn.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/byte_length/byte_length.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

template <class K>
struct ByteLengthExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) {
    w.unit(std::string("ByteLengthExecuteAdaptor(") + std::string(K::name) + ")");
  }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>()) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(const auto* options, match_exact_scalar_fn<ByteLengthFn>(parent));
    if (options == nullptr) return std::optional<ArrayRef>();
    if (child_index != 0) return TarnelError::assertion_failed("child_idx == 0");
    TN_ASSIGN_OR_RETURN(ArrayRef lengths, K::byte_length(child, ctx));
    return std::optional<ArrayRef>(std::move(lengths));
  }
};

}  // namespace tarnel

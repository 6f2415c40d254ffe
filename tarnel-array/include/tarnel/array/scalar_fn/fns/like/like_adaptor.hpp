#pragma once
// The execute-parent adaptor of a LIKE over one encoding's array: it runs
// only when the array is the input (child 0), never the pattern, and hands
// the encoding's kernel the pattern and the options. The kernel may decline.
//
// K provides:
//     using Encoding = FSST;
//     static constexpr std::string_view name = "FSST";
//     static TarnelResult<std::optional<ArrayRef>> like(const ArrayRef& array, const ArrayRef& pattern,
//                                                       LikeOptions options, ExecutionCtx&);
// Registration:
//     tables.execute_parent(LikeFn::id(), FSST::id(), execute_parent_kernel<LikeExecuteAdaptor<FsstLike>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/exact_scalar_fn.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

template <class K>
struct LikeExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit(std::string("LikeExecuteAdaptor(") + std::string(K::name) + ")"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>() || child_index != 0) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(const LikeOptions* options, match_exact_scalar_fn<LikeFn>(parent));
    if (options == nullptr) return std::optional<ArrayRef>();
    const ArrayRef& pattern = parent.slots()[1];
    if (!pattern) tarnel_stop("ScalarFnArray child slot");
    return K::like(child, pattern, *options, ctx);
  }
};

}  // namespace tarnel

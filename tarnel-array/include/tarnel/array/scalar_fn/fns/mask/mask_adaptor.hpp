#pragma once
// The mask parent over one encoding's array, two ways: as an execute-parent
// kernel (any mask, handed to the encoding with the context) and as a
// parent-reduce rule (only a mask that is already a canonical boolean
// array, pushed down without executing anything). Both apply only when the
// encoded array is the masked input, not the mask.
//
// K provides:
//     using Encoding = ALP;
//     static constexpr std::string_view name = "ALP";
//     static TarnelResult<std::optional<ArrayRef>> mask(const ArrayRef& array, const ArrayRef& mask, ExecutionCtx&);
//     static TarnelResult<std::optional<ArrayRef>> reduce_mask(const ArrayRef& array, const ArrayRef& mask);
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(MaskFn::id(), ALP::id()),
//                                     execute_parent_kernel<MaskExecuteAdaptor<ALPKernels>>());
// and, in the encoding's reduce_parent, MaskReduceAdaptor<ALPKernels>::reduce_parent(child, parent, slot).

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

template <class K>
struct MaskExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) { w.unit("MaskExecuteAdaptor(" + std::string(K::name) + ")"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>() || !parent.is<ScalarFn>() || parent.encoding_id() != MaskFn::id() ||
        child_index != 0) {
      return std::optional<ArrayRef>();
    }
    const ArraySlots& args = parent.slots();
    if (args.size() < 2 || !args[1]) return TarnelError::other("Mask expression must have 2 children");
    return K::mask(child, args[1], ctx);
  }
};

template <class K>
struct MaskReduceAdaptor {
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const ArrayRef& child, const ArrayRef& parent,
                                                             size_t child_index) {
    if (!child.is<typename K::Encoding>()) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, child_index));
    if (!mask) return mask;
    return K::reduce_mask(child, *mask);
  }
};

}  // namespace tarnel

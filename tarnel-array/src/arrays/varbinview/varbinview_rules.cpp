// The parent rules and execute-parent kernels of the view encoding: casts
// and masks are answered over the same views and data buffers, zips by
// copying views.
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

namespace {


// The encoding id of a scalar function's array is compared with the function's own id, so both
// tests must hold before the parent is treated as that function.
bool is_function(const ArrayRef& parent, Id id) { return parent.is<ScalarFn>() && parent.encoding_id() == id; }

// Take of a view child of a lazy take; zip with another view array; a cast
// that the reduce rule could not decide without computing.
struct VarBinViewOps {
  using Encoding = VarBinView;
  static constexpr std::string_view name = "VarBinView";
  // Values are dereferenced as a view array without a check. That rests on the registration below,
  // which names VarBinView as the child encoding; the same holds for `if_true` in zip and the
  // input of cast.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(VarBinViewArray taken, VarBinViewArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken).into_array());
  }
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
    const std::optional<VarBinViewArray> other = VarBinViewArray::from_array(if_false);
    // The other side may have any encoding. An empty optional says that this kernel has no answer,
    // which is not the same as an error.
    if (!other) return std::optional<ArrayRef>{};
    TN_ASSIGN_OR_RETURN(VarBinViewArray zipped, VarBinViewArray::from_array(if_true)->zip(*other, mask, ctx));
    return std::optional<ArrayRef>(std::move(zipped).into_array());
  }
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    return VarBinViewArray::from_array(array)->cast(target, ctx);
  }
};

// Wraps slice in the optional that reduce_slice_parent's callback returns; on success it is always
// filled. The full range gives back the child itself, and start == end gives an empty canonical
// array.
TarnelResult<std::optional<ArrayRef>> slice_views(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, VarBinViewArray::from_array(child)->slice(start, end));
  return std::optional<ArrayRef>(std::move(sliced));
}

}  // namespace

// Answers a parent without an ExecutionCtx, so only rewrites that need no execution belong here.
// Take and zip need a context and are therefore registered as execute-parent kernels below; cast
// has a place in both.
TarnelResult<std::optional<ArrayRef>> VarBinView::reduce_parent(const Data&, const ArrayRef& child,
                                                                const ArrayRef& parent, size_t slot) {
  const VarBinViewArray array = *VarBinViewArray::from_array(child);
  if (is_function(parent, CastFn::id())) return array.cast_reduce(parent.dtype());
  if (is_function(parent, MaskFn::id())) {
    // The inner `array` is the one reduce_mask_parent hands to the callback and hides the outer
    // variable of that name. Nothing is captured.
    return reduce_mask_parent(child, parent, slot, [](const ArrayRef& array, const ArrayRef& mask) {
      return VarBinViewArray::from_array(array)->mask(mask);
    });
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_views);
  // No rule fits this parent; the empty optional reports that without failing.
  return std::optional<ArrayRef>{};
}

// Each entry is keyed by the parent's id first and the child's second. Swapping the two would
// register the kernel for a different pair.
void register_varbinview_rules(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), VarBinView::id(),
                        registered_execute_parent_kernel<VarBinView, CastExecuteAdaptor<VarBinViewOps>>());
  // A dictionary is a lazy take of its values by its codes, so the take kernel is registered under
  // Dict.
  tables.execute_parent(Dict::id(), VarBinView::id(),
                        registered_execute_parent_kernel<VarBinView, TakeExecuteAdaptor<VarBinViewOps>>());
  tables.execute_parent(ZipFn::id(), VarBinView::id(),
                        registered_execute_parent_kernel<VarBinView, ZipExecuteAdaptor<VarBinViewOps>>());
}

}  // namespace tarnel

// The parent rules and execute-parent kernels of the view encoding: casts
// and masks are answered over the same views and data buffers, zips by
// copying views.
#include "arrays/varbin/parents.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

namespace {


// Tests the function's id as well, because all scalar function parents share the ScalarFn type.
bool is_function(const ArrayRef& parent, Id id) { return parent.is<ScalarFn>() && parent.encoding_id() == id; }

// The zip of a view array (if_true) with another view array.
struct ZipKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("VarBinViewZipKernel"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    // Only the if_true side, child 0, is handled. A view array in another position would otherwise
    // be passed to zip as if_true and swap the result.
    if (child_index != 0 || !is_function(parent, ZipFn::id())) return std::optional<ArrayRef>{};
    const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
    // The arguments are if_true, if_false and the mask, in that order. If if_false has another
    // encoding, from_array comes back empty and the kernel declines, as zip copies views and needs
    // them on both sides.
    auto if_false = VarBinViewArray::from_array(args.at(1));
    if (!if_false) return std::optional<ArrayRef>{};
    TN_ASSIGN_OR_RETURN(VarBinViewArray zipped, VarBinViewArray::from_array(child)->zip(*if_false, args.at(2), ctx));
    return std::optional<ArrayRef>(std::move(zipped).into_array());
  }
};

// The take of a view child of a lazy take.
struct VarBinViewSelect {
  using Encoding = VarBinView;
  static constexpr std::string_view name = "VarBinView";
  // The dictionary's values are the view array and its codes are the row indices to gather.
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(VarBinViewArray taken, VarBinViewArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken).into_array());
  }
};

// A cast that the reduce rule could not decide without computing.
struct CastKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("VarBinViewCastKernel"); }
  // The child index is ignored: the target is read from the parent's dtype, and a cast has just
  // one input.
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent, size_t,
                                                              ExecutionCtx& ctx) {
    if (!is_function(parent, CastFn::id())) return std::optional<ArrayRef>{};
    return VarBinViewArray::from_array(child)->cast(parent.dtype(), ctx);
  }
};

// Wraps the slice in an optional to fit the callback that reduce_slice_parent takes.
TarnelResult<std::optional<ArrayRef>> slice_views(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, VarBinViewArray::from_array(child)->slice(start, end));
  return std::optional<ArrayRef>(std::move(sliced));
}

}  // namespace

// Answers cast, mask and slice parents without an execution context, so nothing here may depend on
// computing another array. An empty optional declines, while an error stops the caller.
TarnelResult<std::optional<ArrayRef>> VarBinView::reduce_parent(const Data&, const ArrayRef& child,
                                                                const ArrayRef& parent, size_t slot) {
  const VarBinViewArray array = *VarBinViewArray::from_array(child);
  // Takes every cast, including one to the same dtype; if it yields nothing, CastKernel can still
  // compute the cast.
  if (is_function(parent, CastFn::id())) return array.cast_reduce(parent.dtype());
  if (is_function(parent, MaskFn::id())) {
    // Slot 0 holds the values being masked, the only position this rule can rewrite.
    if (slot != 0) return std::optional<ArrayRef>{};
    const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
    // A mask parent with fewer than two children is malformed, so this is an error and not a
    // declined rule; it also guards args[1] below.
    if (args.size() < 2) return TarnelError::other("Mask expression must have 2 children");
    // Only a mask already in the Bool encoding is used. One in another encoding, such as a lazy
    // expression, would have to be executed first, so the rule declines.
    if (!args[1].is<Bool>()) return std::optional<ArrayRef>{};
    TN_ASSIGN_OR_RETURN(ArrayRef masked, array.mask(args[1]));
    return std::optional<ArrayRef>(std::move(masked));
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_views);
  return std::optional<ArrayRef>{};
}

// Keys are built from the parent's id and then the child's, so the order matters. ZipKernel and
// CastKernel also test the parent's function themselves before acting on it.
void register_varbinview_kernels(const ArrayKernels& kernels) {
  kernels.register_execute_parent(kernel_key_hash(Dict::id(), VarBinView::id()),
                                  execute_parent_kernel<TakeExecuteAdaptor<VarBinViewSelect>>());
  kernels.register_execute_parent(kernel_key_hash(ZipFn::id(), VarBinView::id()), execute_parent_kernel<ZipKernel>());
  kernels.register_execute_parent(kernel_key_hash(CastFn::id(), VarBinView::id()),
                                  execute_parent_kernel<CastKernel>());
}

}  // namespace tarnel

// The parent rules and execute-parent kernels of the offset encoding: casts
// and masks over the same offsets and bytes; takes through dictionary
// parents.
#include "tarnel/array/validity/lazy_mask_rows.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"

namespace tarnel {

namespace {


// Being a ScalarFn only says that the parent is some function; its encoding id tells which one.
bool is_function(const ArrayRef& parent, Id id) { return parent.is<ScalarFn>() && parent.encoding_id() == id; }

// Takes and filters of an offset array copy the selected rows into new
// bytes; a cast that the reduce rule could not decide is computed.
struct VarBinSelect {
  using Encoding = VarBin;
  // The execute adaptors named in register_varbin_rules take this struct as their parameter and
  // find the encoding and the operations in it.
  static constexpr std::string_view name = "VarBin";
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx) {
    // Passed on as it is, since the array's cast already returns an optional; take and filter
    // yield a plain array and wrap it.
    return VarBinArray::from_array(array)->cast(target, ctx);
  }
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, VarBinArray::from_array(values)->take(codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, VarBinArray::from_array(array)->filter(mask, ctx));
    return std::optional<ArrayRef>(std::move(kept));
  }
};

// Goes through VarBinArray::slice, which shares the bytes and cuts only offsets and validity: rows
// 2..5 keep the four offsets 2 to 5 inclusive.
TarnelResult<std::optional<ArrayRef>> slice_varbin(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef sliced, VarBinArray::from_array(child)->slice(start, end));
  return std::optional<ArrayRef>(std::move(sliced));
}

}  // namespace

// Tries to answer a slice, cast or mask parent without an execution context. An empty optional
// means that no rule applied. Dictionary and filter parents have no branch here because they copy
// rows, which is left to the kernels registered below.
TarnelResult<std::optional<ArrayRef>> VarBin::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                            size_t slot) {
  // Dereferenced without a test: the child must be a VarBin array.
  const VarBinArray array = *VarBinArray::from_array(child);
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_varbin);
  if (is_function(parent, CastFn::id())) {
    // A cast to the dtype the child already has returns the child itself.
    if (parent.dtype() == child.dtype()) return std::optional<ArrayRef>(child);
    // May also give no answer, in which case the cast kernel does the work with a context.
    return array.reduce_cast(parent.dtype());
  }
  if (is_function(parent, MaskFn::id())) {
    return reduce_mask_parent(child, parent, slot, [](const ArrayRef& array, const ArrayRef& mask) {
      return VarBinArray::from_array(array)->mask(mask);
    });
  }
  return std::optional<ArrayRef>{};
}

// Each kernel is registered under the parent's id first and the child's id second; swapping them
// would register it for a different pair.
void register_varbin_rules(const EncodingTables& tables) {
  tables.execute_parent(CastFn::id(), VarBin::id(),
                        registered_execute_parent_kernel<VarBin, CastExecuteAdaptor<VarBinSelect>>());
  tables.execute_parent(Dict::id(), VarBin::id(),
                        registered_execute_parent_kernel<VarBin, TakeExecuteAdaptor<VarBinSelect>>());
  tables.execute_parent(Filter::id(), VarBin::id(),
                        registered_execute_parent_kernel<VarBin, FilterExecuteAdaptor<VarBinSelect>>());
}

}  // namespace tarnel

/*
 * Picks between two boolean arrays row by row with whole-bitmap operations instead of a branch per
 * row. The registered kernel for a zip over a Bool child forwards to bool_zip, which combines the
 * bits and the validities separately under the same selection. An empty result means this kernel
 * declines the inputs.
 */
#include "tarnel/array/arrays/bool/bool_zip.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/buffer/bit_ops.hpp"

namespace tarnel {

namespace {

struct BoolZip {
  using Encoding = Bool;
  static constexpr std::string_view name = "Bool";
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
    return bool_zip(if_true, if_false, mask, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> bool_zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                               const ArrayRef& mask, ExecutionCtx& ctx) {
  std::optional<BoolArray> t = BoolArray::from_array(if_true);
  std::optional<BoolArray> f = BoolArray::from_array(if_false);
  // Both sides must be Bool arrays, while the kernel is registered by the encoding of one child
  // only.
  if (!t || !f) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Mask selection, execute_mask_nullable(mask, ctx));
  // A uniform mask needs no merging of bits. Leaving here also matters for the line that
  // dereferences selection.values(), a pointer that can be null when a mask holds no bitmap.
  if (selection.all_true() || selection.all_false()) return std::optional<ArrayRef>();
  TN_ASSERT(if_true.len() == if_false.len() && if_true.len() == selection.len(),
            "zip inputs and mask have one length");
  const BitBuffer& m = selection.values()->bit_buffer();
  // Rows with a set mask bit come from t, the others from f. With t = 1100, f = 0011 and m = 0110
  // the two halves are 0100 and 0001, and the result is 0101.
  BitBuffer bits = (t->bit_buffer() & m) | bitand_not(f->bit_buffer(), m);
  TN_ASSIGN_OR_RETURN(Validity true_validity, if_true.validity());
  TN_ASSIGN_OR_RETURN(Validity false_validity, if_false.validity());
  TN_ASSIGN_OR_RETURN(Validity validity, zip_validity(true_validity, false_validity, selection));
  return std::optional<ArrayRef>(BoolArray::make(std::move(bits), std::move(validity)).into_array());
}

void register_bool_zip(const EncodingTables& tables) {
  tables.execute_parent(ZipFn::id(), Bool::id(), registered_execute_parent_kernel<Bool, ZipExecuteAdaptor<BoolZip>>());
}

}  // namespace tarnel

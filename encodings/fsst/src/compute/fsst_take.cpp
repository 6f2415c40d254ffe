// Take: rows gathered by index through the offset array's take of the
// codes; the lengths taken alike, 0 where the index is null; the table shared.
// Registered under dictionary parents.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "array/fsst_rows.hpp"
#include "fsst_registration.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

namespace {

// The taken lengths with 0 where the index was null: a length must be a number on every row.
TarnelResult<ArrayRef> zero_null_lengths(const ArrayRef& taken, const DType& lengths_type, ExecutionCtx& ctx) {
  if (!taken.dtype().is_nullable()) return taken;
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(taken, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, taken.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(taken.len(), ctx));
  return match_each_integer_ptype(values.ptype(), [&]<class L>() -> TarnelResult<ArrayRef> {
    BufferMut<L> out = BufferMut<L>::copy_from(values.as_slice<L>());
    if (!valid.all_true()) {
      for (uint64_t i = 0; i < out.len(); ++i) {
        if (valid.all_false() || !valid.values()->bit_buffer().value(i)) out.data()[i] = L{0};
      }
    }
    ArrayRef filled = PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
    if (filled.dtype() != lengths_type) return filled.cast(lengths_type);
    return filled;
  });
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> fsst_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  const FSSTArray view = *FSSTArray::from_array(array);
  const DType dtype = array.dtype().union_nullability(indices.dtype().nullability());
  TN_ASSIGN_OR_RETURN(ArrayRef taken_codes, view.codes().take(indices, ctx));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(taken_codes);
  if (!codes) return TarnelError::other("take for codes must return varbin array");
  TN_ASSIGN_OR_RETURN(ArrayRef taken_lengths, view.uncompressed_lengths().take(indices));
  TN_ASSIGN_OR_RETURN(ArrayRef lengths,
                      zero_null_lengths(taken_lengths, view.uncompressed_lengths().dtype(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FSSTArray::try_new_with_table(dtype, view.table(), *codes, lengths, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

namespace {

struct FsstTake {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return fsst_take(values, codes, ctx);
  }
};

}  // namespace

void register_fsst_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), FSST::id(), registered_execute_parent_kernel<FSST, TakeExecuteAdaptor<FsstTake>>());
}

}  // namespace tarnel::fsst

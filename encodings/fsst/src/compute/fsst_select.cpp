// Take, filter and slice: the codes go through the offset array's own
// kernels, the lengths through the generic operations, the table is shared.
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/error/stop.hpp>

#include "array/fsst_rows.hpp"
#include "tarnel/fsst/fsst_compute.hpp"

namespace tarnel::fsst {

namespace {

// The taken lengths with 0 where the index was null: a length must be a number on every row.
TarnelResult<ArrayRef> zero_null_lengths(const ArrayRef& taken, const DType& lengths_type, ExecutionCtx& ctx) {
  // A non-nullable result cannot contain a null index's row, so it passes through without a copy.
  if (!taken.dtype().is_nullable()) return taken;
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(taken, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, taken.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(taken.len(), ctx));
  return match_each_integer_ptype(values.ptype(), [&]<class L>() -> TarnelResult<ArrayRef> {
    BufferMut<L> out = BufferMut<L>::copy_from(values.as_slice<L>());
    // The bitmap is dereferenced only for a mask that is neither all true nor all false, which is
    // why both cases are tested before values() is used. For lengths 5, 7, 9 with the middle row
    // null, the output is 5, 0, 9.
    if (!valid.all_true()) {
      for (uint64_t i = 0; i < out.len(); ++i) {
        if (valid.all_false() || !valid.values()->bit_buffer().value(i)) out.data()[i] = L{0};
      }
    }
    ArrayRef filled = PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
    // The buffer type L and the non-nullable validity set the type here; the cast covers a
    // lengths_type that differs from it.
    if (filled.dtype() != lengths_type) return filled.cast(lengths_type);
    return filled;
  });
}

}  // namespace

// The same indices select codes and lengths, so the two stay aligned row by row, and the symbol
// table is reused because the codes themselves do not change.
TarnelResult<std::optional<ArrayRef>> fsst_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  const FSSTArray view = *FSSTArray::from_array(array);
  // A null index yields a null row, so nullable indices make the result nullable even over a
  // non-nullable array.
  const DType dtype = array.dtype().union_nullability(indices.dtype().nullability());
  TN_ASSIGN_OR_RETURN(ArrayRef taken_codes, view.codes().take(indices, ctx));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(taken_codes);
  if (!codes) return TarnelError::other("take for codes must return varbin array");
  TN_ASSIGN_OR_RETURN(ArrayRef taken_lengths, view.uncompressed_lengths().take(indices));
  // Taking with nullable indices can make the lengths nullable too; they are made plain numbers
  // again before the array is rebuilt.
  TN_ASSIGN_OR_RETURN(ArrayRef lengths,
                      zero_null_lengths(taken_lengths, view.uncompressed_lengths().dtype(), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FSSTArray::try_new_with_table(dtype, view.table(), *codes, lengths, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

// A mask brings in no new nulls, so the array's own type is kept, unlike in fsst_take.
TarnelResult<std::optional<ArrayRef>> fsst_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
  const FSSTArray view = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(ArrayRef filtered_codes, view.codes().filter(mask, ctx));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(filtered_codes);
  if (!codes) tarnel_stop("must be VarBin");
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, view.uncompressed_lengths().filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef out, FSSTArray::try_new_with_table(array.dtype(), view.table(), *codes, lengths, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

// Takes no execution context, so the array is assembled by the unchecked constructor. Codes and
// lengths must therefore be cut with the same start and stop: rows 2 to 5 give three entries in
// both.
TarnelResult<std::optional<ArrayRef>> fsst_slice(const ArrayRef& array, uint64_t start, uint64_t stop) {
  const FSSTArray view = *FSSTArray::from_array(array);
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_codes, view.codes().slice(start, stop));
  const std::optional<VarBinArray> codes = VarBinArray::from_array(sliced_codes);
  if (!codes) return TarnelError::other("cannot fail conversion");
  TN_ASSIGN_OR_RETURN(ArrayRef lengths, view.uncompressed_lengths().slice(start, stop));
  return std::optional<ArrayRef>(
      FSSTArray::new_with_table_unchecked(array.dtype(), view.table(), *codes, std::move(lengths)));
}

}  // namespace tarnel::fsst

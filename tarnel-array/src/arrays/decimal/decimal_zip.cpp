// The zip of two decimal arrays in one pass over the rows: the values of
// if_false copied, those of if_true written at the mask's rows. Both sides
// are brought to the wider of their two storage widths first.
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip_adaptor.hpp"
#include "tarnel/array/validity/mask_execute.hpp"

namespace tarnel {

namespace {

// Both inputs must already be stored as T, since their buffers are read as T without a conversion.
template <DecimalNative T>
Buffer<T> zip_decimal_values(const DecimalData& if_true, const DecimalData& if_false, const MaskValues& mask) {
  const Buffer<T> t = DecimalArray::buffer<T>(if_true);
  const Buffer<T> f = DecimalArray::buffer<T>(if_false);
  TN_ASSERT(t.len() == f.len() && f.len() == mask.len(), "zip inputs and mask have one length");
  BufferMut<T> out = BufferMut<T>::with_capacity_aligned(f.len(), Alignment::of<T>());
  // Copying all of if_false first gives out its full length, so the loop may write by index and
  // needs to visit only the set rows.
  out.extend_from_slice(f.as_slice());
  for (uint64_t row : mask.bit_buffer().set_indices()) out[row] = t[row];
  return std::move(out).freeze();
}

struct DecimalZip {
  using Encoding = Decimal;
  static constexpr std::string_view name = "Decimal";
  static TarnelResult<std::optional<ArrayRef>> zip(const ArrayRef& if_true, const ArrayRef& if_false,
                                                   const ArrayRef& mask, ExecutionCtx& ctx) {
    // An empty optional means this kernel gives no answer, which is not an error.
    if (!if_false.is<Decimal>()) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(if_true.dtype(), if_false.dtype()));
    TN_ASSIGN_OR_RETURN(Mask selection, execute_mask_nullable(mask, ctx));
    // A mask with one answer for all rows is declined here, before the dereference of
    // selection.values() below, which needs a mask of mixed rows.
    if (selection.all_true() || selection.all_false()) return std::optional<ArrayRef>();
    // The enum's order follows the storage width, which upcast_to relies on too. With 32-bit and
    // 64-bit sides, the 32-bit one is widened and the other comes back as it is.
    const DecimalType width = std::max(if_true.data<Decimal>().values_type, if_false.data<Decimal>().values_type);
    TN_ASSIGN_OR_RETURN(ArrayRef t, DecimalArray::upcast_to(if_true, width));
    TN_ASSIGN_OR_RETURN(ArrayRef f, DecimalArray::upcast_to(if_false, width));
    TN_ASSIGN_OR_RETURN(Validity true_validity, t.validity());
    TN_ASSIGN_OR_RETURN(Validity false_validity, f.validity());
    // Values are copied whether or not their row is null, so the nulls have to be chosen
    // separately, by the same selection.
    TN_ASSIGN_OR_RETURN(Validity validity, zip_validity(true_validity, false_validity, selection));
    return match_each_decimal_type(width, [&]<class T>() -> TarnelResult<std::optional<ArrayRef>> {
      Buffer<T> values = zip_decimal_values<T>(t.data<Decimal>(), f.data<Decimal>(), *selection.values());
      return std::optional<ArrayRef>(DecimalArray::new_unchecked(std::move(values), dtype.as_decimal(), validity));
    });
  }
};

}  // namespace

void register_decimal_zip(const EncodingTables& tables) {
  tables.execute_parent(ZipFn::id(), Decimal::id(), registered_execute_parent_kernel<Decimal, ZipExecuteAdaptor<DecimalZip>>());
}

}  // namespace tarnel

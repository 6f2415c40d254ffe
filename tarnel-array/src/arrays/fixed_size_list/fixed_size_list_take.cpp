// Take of fixed-size lists: the taken rows become element positions, in the
// narrowest unsigned width that addresses the elements, and the elements are
// taken once at them. Both the dictionary's canonical take and the execute-
// parent kernel over a dictionary come here.

#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "arrays/list/take_positions.hpp"

namespace tarnel {

namespace {

using list_take_detail::with_count_type;

// Positions of type P for the rows at `rows` (index type I), `size` per row,
// and one validity bit per row when `bits` is given. A row is null when its
// index is or the list it names is (`lists`); a null row gets `size` zeros.
// Indices come from files too (dictionary codes), so a negative or
// out-of-range valid index is an error.
template <class P, class I>
TarnelResult<ArrayRef> element_positions(std::span<const I> rows, const Mask& indices, const Mask& lists, uint32_t size,
                                         uint64_t n_rows, BitBufferMut* bits) {
  uint64_t total = 0;
  // The list size is the type's claim: rows times it may be more than memory.
  if (__builtin_mul_overflow(rows.size(), uint64_t{size}, &total)) {
    return TarnelError::other(fmt::format("{} lists of {} elements overflow", rows.size(), size));
  }
  TN_ASSIGN_OR_RETURN(BufferMut<P> out, BufferMut<P>::try_with_capacity(total));
  for (uint64_t k = 0; k < rows.size(); ++k) {
    bool valid = indices.value(k);
    uint64_t at = 0;
    if (valid) {
      const I row = rows[k];
      if constexpr (std::is_signed_v<I>) {
        if (row < 0) return TarnelError::other(fmt::format("Negative take index {}", row));
      }
      at = static_cast<uint64_t>(row);
      if (at >= n_rows) return TarnelError::out_of_bounds(at, 0, n_rows);
      valid = lists.value(at);
    }
    if (bits != nullptr) bits->append(valid);
    if (!valid) {
      for (uint32_t j = 0; j < size; ++j) out.push(P{0});
      continue;
    }
    // Below n_rows, every position lies below the elements' length, which P holds.
    for (uint32_t j = 0; j < size; ++j) out.push(static_cast<P>(at * size + j));
  }
  return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
}

struct FixedSizeListTake {
  using Encoding = FixedSizeList;
  static constexpr std::string_view name = "FixedSizeList";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return FixedSizeListArray::take(values, codes, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> FixedSizeListArray::take(const ArrayRef& array, const ArrayRef& indices,
                                                               ExecutionCtx& ctx) {
  const uint32_t size = list_size(array);
  const ArrayRef& elements = FixedSizeListArray::elements(array);
  if (size == 0) {
    TN_ASSIGN_OR_RETURN(Validity taken, validity(array).take(indices, ctx));
    return std::optional<ArrayRef>(new_unchecked(elements, 0, std::move(taken), indices.len()));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray rows, to_primitive(indices, ctx));
  if (!ptype_is_int(rows.ptype())) return TarnelError::other(fmt::format("Unsupported ptype {}", rows.ptype()));
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices.validity());
  TN_ASSIGN_OR_RETURN(Mask valid_indices, index_validity.to_logical(indices.len(), ctx));
  // Without rows, only null indices can be taken, and no element backs them.
  if (array.is_empty()) {
    if (valid_indices.true_count() != 0) return TarnelError::out_of_bounds(0, 0, 0);
    return std::optional<ArrayRef>(ConstantArray::make(Scalar::null(array.dtype().as_nullable()), indices.len()));
  }
  // Only where either side may hold nulls are the result's valid rows counted.
  const bool nullable = array.dtype().is_nullable() || indices.dtype().is_nullable();
  Mask valid_lists = Mask::new_true(array.len());
  std::optional<BitBufferMut> bits;
  if (nullable) {
    TN_ASSIGN_OR_RETURN(valid_lists, validity(array).to_logical(array.len(), ctx));
    bits = BitBufferMut::with_capacity(indices.len());
  }
  TN_ASSIGN_OR_RETURN(ArrayRef positions, with_count_type(elements.len(), [&]<class P>() {
    return match_each_integer_ptype(rows.ptype(), [&]<class I>() {
      return element_positions<P, I>(rows.as_slice<I>(), valid_indices, valid_lists, size, array.len(),
                                     bits ? &*bits : nullptr);
    });
  }));
  TN_ASSIGN_OR_RETURN(ArrayRef taken_elements, elements.take(positions));
  // All rows valid is AllValid and none AllInvalid: no validity child for either.
  Validity taken = bits ? Validity::from_bit_buffer(std::move(*bits).freeze(), Nullability::Nullable)
                        : Validity::non_nullable();
  return std::optional<ArrayRef>(new_unchecked(std::move(taken_elements), size, std::move(taken), indices.len()));
}

void register_fixed_size_list_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), FixedSizeList::id(),
                        registered_execute_parent_kernel<FixedSizeList, TakeExecuteAdaptor<FixedSizeListTake>>());
}

}  // namespace tarnel

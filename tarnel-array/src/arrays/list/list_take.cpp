// Take of offset-based list arrays: new offsets and one flat list of element
// positions, then a single take of the elements.

#include <fmt/format.h>
#include "tarnel/array/array/encoding_tables.hpp"

#include <limits>

#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/list/list_take_filter.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "take_positions.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

using list_take_detail::with_count_type;

// A wrapped product would look small and lead to a count type too narrow for the new offsets.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

// The last offset equals the number of positions, which is what lets list_take build its result
// unchecked.
struct TakenOffsets {
  ArrayRef offsets;
  ArrayRef positions;
};

// O: the offsets' storage type; I: the indices'; Out: the new offsets'.
template <class O, class I, class Out>
TarnelResult<TakenOffsets> take_offsets(std::span<const O> offsets, std::span<const I> indices, const Mask& rows_valid,
                                        const Mask& indices_valid) {
  using Position = std::make_unsigned_t<O>;
  const uint64_t len = offsets.size() - 1;
  BufferMut<Out> new_offsets = BufferMut<Out>::with_capacity(indices.size() + 1);
  // Two elements per row is only a starting size; the buffer is grown row by row below.
  BufferMut<Position> positions = BufferMut<Position>::with_capacity(2 * indices.size());
  Out current = 0;
  new_offsets.push(current);
  // Offsets [0, 2, 5] taken at [1, null, 0] give positions 2, 3, 4, 0, 1 and new offsets 0, 3, 3,
  // 5.
  for (size_t p = 0; p < indices.size(); ++p) {
    // Tested before the index is read, because the value under a null may be anything, even out of
    // range. Repeating the current offset makes the row empty.
    if (!indices_valid.value(p)) {
      new_offsets.push(current);
      continue;
    }
    const uint64_t row = fixed_width::rank_of(indices[p]);
    // Has to precede both the validity lookup and the offset reads, which use the row unchecked.
    if (row >= len) return TarnelError::out_of_bounds(row, 0, len);
    // A null row may still have offsets that bound elements; skipping it keeps them out of the
    // result.
    if (!rows_valid.value(row)) {
      new_offsets.push(current);
      continue;
    }
    const auto start = static_cast<Position>(offsets[row]);
    const auto end = static_cast<Position>(offsets[row + 1]);
    positions.reserve(end - start);
    for (Position at = start; at < end; ++at) positions.push(at);
    current = static_cast<Out>(current + static_cast<Out>(end - start));
    new_offsets.push(current);
  }
  return TakenOffsets{
      PrimitiveArray::from_buffer_mut(std::move(new_offsets), Validity::non_nullable()).into_array(),
      PrimitiveArray::from_buffer_mut(std::move(positions), Validity::non_nullable()).into_array(),
  };
}

}  // namespace

TarnelResult<ArrayRef> list_take(const ListArray& list, const ArrayRef& indices, ExecutionCtx& ctx) {
  if (!indices.dtype().is_int()) {
    return TarnelError::other(fmt::format("Invalid indices dtype: {}", indices.dtype()));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray idx, to_primitive(indices, ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(list.offsets(), ctx));
  const Validity validity = list.validity();
  TN_ASSIGN_OR_RETURN(Mask rows_valid, validity.to_logical(list.len(), ctx));
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices.validity());
  // Two masks are needed, as a null can come from the index or from the row it points to.
  TN_ASSIGN_OR_RETURN(Mask indices_valid, index_validity.to_logical(indices.len(), ctx));
  // Each index can take at most all elements, so 10 elements and 3 indices yield no more than 30.
  // This upper bound selects the type of the new offsets before the true count is known.
  const uint64_t estimate = saturating_mul(list.elements().len(), indices.len());

  TN_ASSIGN_OR_RETURN(
      TakenOffsets taken,
      match_each_integer_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<TakenOffsets> {
        return match_each_integer_ptype(idx.ptype(), [&]<class I>() -> TarnelResult<TakenOffsets> {
          return with_count_type(estimate, [&]<class Out>() -> TarnelResult<TakenOffsets> {
            return take_offsets<O, I, Out>(offsets.as_slice<O>(), idx.as_slice<I>(), rows_valid, indices_valid);
          });
        });
      }));
  // An index that occurs twice has its positions listed twice, so one take copies repeated rows as
  // well.
  TN_ASSIGN_OR_RETURN(ArrayRef elements, list.elements().take(taken.positions));
  // The nulls of the result come from here; take_offsets merely left those rows empty.
  TN_ASSIGN_OR_RETURN(Validity taken_validity, validity.take(indices, ctx));
  // The offsets were just built rising over exactly the taken elements.
  return ListArray::new_unchecked(std::move(elements), std::move(taken.offsets), std::move(taken_validity))
      .into_array();
}

namespace {

// Serves both adaptors registered below. The filter may decline with an empty optional, while the
// take gives an array or an error.
struct ListSelect {
  using Encoding = List;
  static constexpr std::string_view name = "List";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, list_take(*ListArray::from_array(values), codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
  static TarnelResult<std::optional<ArrayRef>> filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx) {
    return list_filter(*ListArray::from_array(array), mask, ctx);
  }
};

}  // namespace

void register_list_take(const EncodingTables& tables) {
  tables.execute_parent(Filter::id(), List::id(),
                        registered_execute_parent_kernel<List, FilterExecuteAdaptor<ListSelect>>());
  // A take appears as a dictionary parent with the list as its values and the indices as its
  // codes.
  tables.execute_parent(Dict::id(), List::id(),
                        registered_execute_parent_kernel<List, TakeExecuteAdaptor<ListSelect>>());
}

}  // namespace tarnel

// Take over a filter array, on the filter's child.

#include "tarnel/array/arrays/filter/filter_take_execute.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/filter/filter_take.hpp"
#include "tarnel/array/arrays/filter/filter_take_fixed_width.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/optimizer/parent_adaptors.hpp"
#include "tarnel/array/optimizer/registered_kernel.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel {

namespace {

// Beyond these a take is left to the executor, which filters the child first.
constexpr uint64_t kMaxKeptRows = 4095;
// This limit and the next one matter only for primitive and decimal children; for other children
// only the kept-row limit counts.
constexpr uint64_t kManyCodes = 25000;
constexpr uint64_t kCodesPerKeptRow = 10;

// Fewer codes than kept rows are always taken directly, since filtering first would copy rows that
// no code may ask for. With 2000 kept rows, 25000 codes of a primitive child go to the executor,
// as 25000 is at least 10 times 2000; with 3000 kept rows they do not, as that would need 30000.
bool leave_to_executor(const DType& child, uint64_t codes, uint64_t kept) {
  if (codes < kept) return false;
  if (kept > kMaxKeptRows) return true;
  return (child.is_primitive() || child.is_decimal()) && codes >= kManyCodes && codes >= kCodesPerKeptRow * kept;
}

// A non-integer index type stops here instead of giving an error result, so callers must have
// checked the type before. filter_take_dict_codes does so through is_int.
template <class F>
decltype(auto) match_index_ptype(PType ptype, F&& f) {
  if (!ptype_is_int(ptype)) [[unlikely]]
    tarnel_stop(fmt::format("Unsupported ptype {}", ptype_name(ptype)));
  return match_each_integer_ptype(ptype, std::forward<F>(f));
}

// The child is made canonical unfiltered, and the mask is applied during the take by turning each
// index into a child position. That way only the rows asked for are copied.
TarnelResult<ArrayRef> take_decimal(const ArrayRef& child, const Mask& mask, const PrimitiveArray& indices,
                                    ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(child, ctx));
  const ArrayRef decimal = std::move(canonical).into_decimal();
  const DecimalData& data = decimal.data<Decimal>();
  TN_ASSIGN_OR_RETURN(Validity validity, DecimalArray::validity(decimal));
  return match_each_decimal_type(data.values_type, [&]<class T>() -> TarnelResult<ArrayRef> {
    return match_index_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<ArrayRef> {
      TN_ASSIGN_OR_RETURN(FilterTaken<T> taken, (filter_take_fixed_width<T, I>(DecimalArray::buffer<T>(data),
                                                                               std::move(validity), mask, indices, ctx)));
      return DecimalArray::new_unchecked(std::move(taken.values), data.decimal_dtype, taken.validity);
    });
  });
}

// Any other child: the cheapest of a slice, a narrowed filter and a take by positions.
TarnelResult<ArrayRef> take_general(const ArrayRef& filter, const ArrayRef& child, const Mask& mask,
                                    const PrimitiveArray& indices, ExecutionCtx& ctx) {
  const uint64_t n = indices.len();
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices.array().validity());
  TN_ASSIGN_OR_RETURN(Mask valid, index_validity.to_logical(n, ctx));
  // With every index null the result is known without reading an index, so the values stored in
  // the null slots are never looked at.
  if (valid.all_false()) return ConstantArray::make(Scalar::null(filter.dtype().as_nullable()), n);

  return match_index_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<ArrayRef> {
    const std::span<const I> idx = indices.as_slice<I>();
    // An index counts kept rows, not child rows. If the mask keeps child rows 1, 2 and 4, index 2
    // becomes position 4. The positions carry the validity of the indices, so a null index still
    // gives a null row.
    auto take_at_positions = [&](const BitBuffer* bits) -> TarnelResult<ArrayRef> {
      TN_ASSIGN_OR_RETURN(Buffer<uint64_t> positions, rank_positions<I>(mask, idx, bits));
      return child.take(PrimitiveArray::from_buffer(std::move(positions), index_validity).into_array());
    };
    // All-false masks have returned above, so a non-null pointer means some indices are null and
    // some are not. The shortcuts below read every index value, which is meaningless in a null
    // slot, so they are skipped.
    if (const MaskValues* some = valid.values()) return take_at_positions(&some->bit_buffer());

    // The indices may have a nullable dtype even though all are valid. A slice or filter of the
    // child knows nothing of that, hence the casts to this type below.
    const DType result = filter.dtype().union_nullability(indices.array().dtype().nullability());
    // If the mask keeps child rows 1, 2 and 3, the indices 1, 2 name child rows 2 and 3. These are
    // adjacent, so one slice replaces the take.
    TN_ASSIGN_OR_RETURN(std::optional<PositionRange> range, contiguous_take_range<I>(mask, idx));
    if (range) {
      TN_ASSIGN_OR_RETURN(ArrayRef sliced, child.slice(range->first, range->second));
      return sliced.cast(result);
    }
    // Tried second, for indices that count 0, 1, 2 and so on but whose kept rows have gaps between
    // them in the child.
    TN_ASSIGN_OR_RETURN(std::optional<uint64_t> prefix, identity_prefix_len(indices, filter.len()));
    if (prefix) {
      if (*prefix == 0) {
        TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(result));
        return std::move(empty).into_array();
      }
      // The second mask is laid over the kept rows, not the child's rows. If the mask keeps child
      // rows 1, 2 and 4 and the prefix is 2, the narrowed mask keeps rows 1 and 2.
      const Mask narrowed = mask.intersect_by_rank(Mask::from_slices(filter.len(), {{0, *prefix}}));
      TN_ASSIGN_OR_RETURN(ArrayRef kept, child.filter(narrowed));
      return kept.cast(result);
    }
    return take_at_positions(nullptr);
  });
}

}  // namespace

// Returns the number of indices when they are exactly 0, 1, 2 and so on, else no value. The
// pattern is tested before the bound: with bound 3, the indices 0, 1, 5 give no value and leave
// the bad index to the caller's next step, while 0, 1, 2, 3 give an out-of-bounds error for index
// 3.
TarnelResult<std::optional<uint64_t>> identity_prefix_len(const PrimitiveArray& indices, uint64_t bound) {
  return match_index_ptype(indices.ptype(), [&]<class I>() -> TarnelResult<std::optional<uint64_t>> {
    const std::span<const I> idx = indices.as_slice<I>();
    for (size_t k = 0; k < idx.size(); ++k) {
      if (fixed_width::rank_of(idx[k]) != k) return std::optional<uint64_t>();
    }
    if (idx.size() > bound) return TarnelError::out_of_bounds(idx.size() - 1, 0, bound);
    return std::optional<uint64_t>(idx.size());
  });
}

// Primitive and decimal children are gathered straight from their value buffers; the rest go
// through lazy operations on the child.
TarnelResult<ArrayRef> filter_execute_take(const ArrayRef& filter, const PrimitiveArray& indices, ExecutionCtx& ctx) {
  const FilterArray array = *FilterArray::from_array(filter);
  const ArrayRef& child = array.child();
  if (child.dtype().is_primitive()) return filter_take_primitive(filter, array.mask(), indices, ctx);
  if (child.dtype().is_decimal()) return take_decimal(child, array.mask(), indices, ctx);
  return take_general(filter, child, array.mask(), indices, ctx);
}

// An empty optional means this kernel declines, which is not an error. Boolean children are
// declined before the codes are checked, so a wrong code type is reported only for other children.
TarnelResult<std::optional<ArrayRef>> filter_take_dict_codes(const ArrayRef& filter, const ArrayRef& codes,
                                                             ExecutionCtx& ctx) {
  const ArrayRef child = FilterArray::from_array(filter)->child();
  if (child.dtype().kind() == DTypeKind::Bool) return std::optional<ArrayRef>();
  if (!codes.dtype().is_int()) {
    return TarnelError::other(fmt::format("Invalid indices dtype: {}", codes.dtype()));
  }
  // The length of the filter array is the number of rows its mask keeps, which is the count the
  // limits are set against.
  if (leave_to_executor(child.dtype(), codes.len(), filter.len())) return std::optional<ArrayRef>();

  ArrayRef unsigned_codes = codes;
  // Signed codes are cast to the unsigned type with their nullability kept, so null codes still
  // count as null later.
  if (codes.dtype().is_signed_int()) {
    const DType target = DType::primitive(ptype_to_unsigned(codes.dtype().as_ptype()), codes.dtype().nullability());
    TN_ASSIGN_OR_RETURN(unsigned_codes, codes.cast(target));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(std::move(unsigned_codes), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef taken, filter_execute_take(filter, indices, ctx));
  return std::optional<ArrayRef>(std::move(taken));
}

namespace {

// The shape TakeExecuteAdaptor is instantiated with: an encoding, a name and a static take. It
// holds no state.
struct FilterTake {
  using Encoding = Filter;
  static constexpr std::string_view name = "Filter";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& values, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    return filter_take_dict_codes(values, codes, ctx);
  }
};

}  // namespace

// The kernel is registered for the pair of a Dict parent and a Filter child, where the filter
// array is the dictionary's values and the codes are the indices.
void register_filter_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), Filter::id(),
                        registered_execute_parent_kernel<Filter, TakeExecuteAdaptor<FilterTake>>());
}

}  // namespace tarnel

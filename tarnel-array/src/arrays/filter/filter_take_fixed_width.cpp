// The fixed-width kernels of a take over a filter array, and the driver for
// primitive children.

#include "tarnel/array/arrays/filter/filter_take.hpp"

#include <fmt/format.h>

#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel::fixed_width {

namespace {

// Needs at least one valid index: when not all are valid, the validity's bit buffer is read
// through values() with no null test. filter_take returns early for the all-null case to keep this
// true.
template <class E, class I>
TarnelResult<Buffer<E>> take_values(const Buffer<E>& values, const Mask& mask, std::span<const I> indices,
                                    const Mask& index_validity) {
  if (index_validity.all_true()) {
    // Tried only when every index is valid, because a null slot's index value could break a run or
    // seem to extend one.
    TN_ASSIGN_OR_RETURN(std::optional<PositionRange> range, contiguous_take_range(mask, indices));
    // At the element's alignment: the child's own may be stricter than the
    // run's start offers (a buffer read from a file aligned to 64, say).
    if (range) return values.slice_with_alignment(range->first, range->second, Alignment::of<E>());
    // A null validity pointer tells the kernel that every index is to be read.
    return take_fixed_width(values.as_slice(), mask, indices, nullptr);
  }
  return take_fixed_width(values.as_slice(), mask, indices, &index_validity.values()->bit_buffer());
}

}  // namespace

// Values and validity are worked out apart: the values are gathered through the mask first, then
// the result's nulls are built from those of the child and of the indices.
template <class E, class I>
TarnelResult<FilterTaken<E>> filter_take(Buffer<E> values, Validity values_validity, const Mask& mask,
                                         std::span<const I> indices, const ArrayRef& indices_array,
                                         ExecutionCtx& ctx) {
  const uint64_t n = indices.size();
  TN_ASSIGN_OR_RETURN(Validity index_validity, indices_array.validity());
  TN_ASSIGN_OR_RETURN(Mask valid_indices, index_validity.to_logical(n, ctx));
  // The buffer still needs n elements so that its length matches the indices. No index is read, so
  // none is checked against the mask either.
  if (valid_indices.all_false())
    return FilterTaken<E>{Buffer<E>::zeroed_aligned(n, Alignment::of<E>()), Validity::all_invalid()};

  // Comes before the validity cases so that an index error is returned even when the child is all
  // null.
  TN_ASSIGN_OR_RETURN(Buffer<E> taken, take_values(values, mask, indices, valid_indices));
  switch (values_validity.kind()) {
    case Validity::Kind::NonNullable:
      return FilterTaken<E>{std::move(taken), std::move(index_validity)};
    case Validity::Kind::AllValid:
      // The child's dtype is nullable though it has no nulls, so the result must be nullable too.
      // Non-nullable indices would otherwise make it non-nullable.
      if (index_validity.kind() == Validity::Kind::NonNullable) index_validity = Validity::all_valid();
      return FilterTaken<E>{std::move(taken), std::move(index_validity)};
    case Validity::Kind::AllInvalid:
      return FilterTaken<E>{std::move(taken), Validity::all_invalid()};
    case Validity::Kind::Array:
      break;
  }
  // The child's validity at the positions the values came from; a null index stays null.
  const BitBuffer* bits = valid_indices.all_true() ? nullptr : &valid_indices.values()->bit_buffer();
  // If the mask keeps child rows 1, 2 and 4, the indices 2 and 0 become positions 4 and 1, and the
  // child's validity is read there. The bits come from valid_indices, so index_validity can be
  // moved in the next step.
  TN_ASSIGN_OR_RETURN(Buffer<uint64_t> positions, rank_positions(mask, indices, bits));
  const ArrayRef position_array = PrimitiveArray::from_buffer(std::move(positions), std::move(index_validity)).into_array();
  // The positions carry the nulls of the indices, so this one take merges both sources of nulls.
  TN_ASSIGN_OR_RETURN(Validity validity, values_validity.take(position_array, ctx));
  return FilterTaken<E>{std::move(taken), std::move(validity)};
}

// The template's body is in this source file, so other files can link only against the pairs of
// element and index type instantiated here.
#define TN_FILTER_TAKE_INSTANCE(E, I)                                                                      \
  template TarnelResult<FilterTaken<E>> filter_take<E, I>(Buffer<E>, Validity, const Mask&,               \
                                                          std::span<const I>, const ArrayRef&, ExecutionCtx&);
#define TN_FILTER_TAKE_INSTANCE_ELEMENT(E) TN_TAKE_INDEX_KINDS(TN_FILTER_TAKE_INSTANCE, E)
TN_FIXED_WIDTH_ELEMENTS(TN_FILTER_TAKE_INSTANCE_ELEMENT)

}  // namespace tarnel::fixed_width

namespace tarnel {

// Reads the child from the filter's first slot and executes it whole, without the mask. The mask
// then serves only to turn indices into positions in that child.
TarnelResult<ArrayRef> filter_take_primitive(const ArrayRef& filter, const Mask& mask, const PrimitiveArray& indices,
                                             ExecutionCtx& ctx) {
  const ArraySlots& slots = filter.slots();
  if (slots.empty()) [[unlikely]]
    tarnel_stop("index out of bounds: the len is 0 but the index is 0");
  if (!slots[0]) [[unlikely]]
    tarnel_expect_failed("validated filter child slot");
  // The slot is tested above because it is used directly here; an empty slot list or a null child
  // stops before this point.
  TN_ASSIGN_OR_RETURN(PrimitiveArray child, PrimitiveArray::execute(slots[0], ctx));
  TN_ASSIGN_OR_RETURN(Validity child_validity, child.array().validity());
  return match_each_ptype(child.ptype(), [&]<class T>() -> TarnelResult<ArrayRef> {
    Buffer<T> values = child.typed_buffer<T>();
    const PType index_type = indices.ptype();
    if (!ptype_is_int(index_type)) [[unlikely]]
      tarnel_stop(fmt::format("Unsupported ptype {}", ptype_name(index_type)));
    return match_each_integer_ptype(index_type, [&]<class I>() -> TarnelResult<ArrayRef> {
      // The values and child validity are captured by reference and moved out, which works because
      // the two dispatches run this body for one pair of types.
      TN_ASSIGN_OR_RETURN(FilterTaken<T> taken, (filter_take_fixed_width<T, I>(std::move(values), std::move(child_validity),
                                                                               mask, indices, ctx)));
      return PrimitiveArray::from_buffer(std::move(taken.values), std::move(taken.validity)).into_array();
    });
  });
}

}  // namespace tarnel

/*
 * Stores a list column as three child slots: flat elements, offsets and an optional validity. Row
 * i is the element range from offset i up to, but not including, offset i + 1, so the row count
 * follows from the offsets' length. The table functions of the encoding wrap a generic array with
 * from_array and then read its parts through the accessors. Slicing and masking build a new list
 * around the same elements array, while execution converts to a list view. try_new checks the
 * parts before building; new_unchecked leaves that to its caller.
 */
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/array/slot_names.hpp"
#include "tarnel/array/arrays/list/list_cast.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/listview/listview_conversion.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace {

// make_slots pushes in this order and slot_name names by it. The cast, plugin and row fetch code
// use the same positions, so a change here has to be made there too.
constexpr size_t kElements = 0;
constexpr size_t kOffsets = 1;
constexpr size_t kValidity = 2;
constexpr size_t kSlots = 3;

// Panics on an empty slot instead of returning an error. kMissing has texts for elements and
// offsets alone, so the validity slot, which may be empty, must not be looked up through here.
const ArrayRef& required_slot(std::span<const ArrayRef> slots, size_t slot) {
  static constexpr const char* kMissing[] = {"ListArray elements slot", "ListArray offsets slot"};
  TN_ASSERT(slot < slots.size(), "slot index within the slots");
  if (!slots[slot]) tarnel_panic(TarnelError::assertion_failed(kMissing[slot]));
  return slots[slot];
}

const ArrayRef& required_slot(const ArrayRef& array, size_t slot) { return required_slot(array.slots().span(), slot); }

// Four offsets bound three rows. No offsets at all count as no rows, which keeps the subtraction
// from wrapping.
uint64_t rows_of_offsets(uint64_t offsets_len) { return offsets_len == 0 ? 0 : offsets_len - 1; }

// Rows start..end need the offsets start..=end, hence end + 1: rows 2..5 keep offsets 2, 3, 4 and
// 5. The elements stay whole, so the first offset of a list may be above zero and its last may lie
// before the end of the elements.
TarnelResult<std::optional<ArrayRef>> slice_list(const ArrayRef& child, uint64_t start, uint64_t end) {
  const ListArray list = *ListArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef offsets, list.offsets().slice(start, end + 1));
  TN_ASSIGN_OR_RETURN(Validity validity, slice_validity(list.validity(), start, end));
  return std::optional<ArrayRef>(ListArray::new_unchecked(list.elements(), std::move(offsets), std::move(validity))
                                     .into_array());
}

}  // namespace

void ListData::fmt_debug(DebugWriter& w) const { w.record("ListData").finish(); }

// ---- The encoding's table -------------------------------------------------------

Id List::id() {
  static constinit IdCell cell{"tarnel.list"};
  return Id::intern_static(cell);
}

// Checks slot count, length and dtype only. No offset value is read, so their order and range are
// not covered here.
TarnelResult<void> List::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != kSlots) {
    return TarnelError::other(fmt::format("ListArray expected {} slots, found {}", kSlots, slots.size()));
  }
  const ArrayRef& elements = required_slot(slots, kElements);
  const ArrayRef& offsets = required_slot(slots, kOffsets);
  const uint64_t implied = rows_of_offsets(offsets.len());
  if (implied != len) {
    return TarnelError::other(fmt::format("ListArray length {} does not match outer length {}", implied, len));
  }
  // The nullability is copied from the outer dtype, so the comparison can fail only on the list
  // kind or the element type.
  const DType expected = DType::list(elements.dtype(), dtype.nullability());
  if (!(expected == dtype)) {
    return TarnelError::other(fmt::format("ListArray dtype {} does not match outer dtype {}", expected, dtype));
  }
  return ok();
}

TarnelResult<Validity> List::validity(const Data&, const ArrayRef& array) {
  return ListArray::from_array(array)->validity();
}

TarnelResult<Scalar> List::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const ListArray list = *ListArray::from_array(array);
  TN_ASSIGN_OR_RETURN(uint64_t start, list.offset_at(index, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t end, list.offset_at(index + 1, ctx));
  // Has to come before the reserve: with end below start the unsigned difference would wrap to a
  // huge capacity.
  if (end < start || end > list.elements().len()) {
    return TarnelError::out_of_bounds(end, start, list.elements().len());
  }
  std::vector<Scalar> values;
  values.reserve(end - start);
  for (uint64_t j = start; j < end; ++j) {
    TN_ASSIGN_OR_RETURN(Scalar value, list.elements().scalar_at(j, ctx));
    values.push_back(std::move(value));
  }
  return Scalar::list(list.elements().dtype(), std::move(values), array.dtype().nullability());
}

std::string List::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"elements", "offsets", "validity"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<void> List::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                           ExecutionCtx& ctx) {
  return builder.append_list_array(array, ctx);
}

TarnelResult<std::optional<ArrayRef>> List::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                          size_t slot) {
  // Whatever the cast rule yields is returned, even when it declines; mask and slice are tried for
  // other parents only. No rule here gets an execution context.
  if (parent.encoding_id() == CastFn::id()) return reduce_cast_parent<List>(child, parent, &list_reduce_cast);
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (mask) {
    TN_ASSIGN_OR_RETURN(ListArray masked, ListArray::from_array(child)->mask(*mask));
    return std::optional<ArrayRef>(std::move(masked).into_array());
  }
  return reduce_slice_parent(child, parent, slot, &slice_list);
}

TarnelResult<ExecutionStep> List::execute(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ListViewArray view, list_view_from_list(*ListArray::from_array(std::move(array)), ctx));
  return ExecutionStep::finished(std::move(view).into_array());
}

// ---- ListArray -------------------------------------------------------------------

TarnelResult<ListArray> ListArray::try_new(ArrayRef elements, ArrayRef offsets, Validity validity,
                                           ExecutionCtx& ctx) {
  // Validation borrows the parts, so it has to run before they are moved from.
  TN_TRY(validate(elements, offsets, validity, ctx));
  return new_unchecked(std::move(elements), std::move(offsets), std::move(validity));
}

// The caller vouches that the offsets rise and stay within the elements. Length and dtype are
// derived from the parts, and the nullability is that of the validity: passing another validity
// can change the dtype of the list.
ListArray ListArray::new_unchecked(ArrayRef elements, ArrayRef offsets, Validity validity) {
  const uint64_t len = rows_of_offsets(offsets.len());
  DType dtype = DType::list(elements.dtype(), validity.nullability());
  ArraySlots slots = make_slots(elements, offsets, validity, len);
  return ListArray(
      tarnel::into_array(ArrayParts<List>{ListData{}, std::move(dtype), len, std::move(slots), std::nullopt}));
}

ArraySlots ListArray::make_slots(const ArrayRef& elements, const ArrayRef& offsets, const Validity& validity,
                                 uint64_t len) {
  ArraySlots slots;
  slots.reserve(kSlots);
  slots.push_back(elements);
  slots.push_back(offsets);
  slots.push_back(validity.to_slot(len));
  return slots;
}

// Gives nullopt for any other encoding. Callers that dereference the result at once rely on
// already holding a list array.
std::optional<ListArray> ListArray::from_array(ArrayRef array) {
  if (!array.is<List>()) return std::nullopt;
  return ListArray(std::move(array));
}

const ArrayRef& ListArray::elements() const { return required_slot(array_, kElements); }
const ArrayRef& ListArray::offsets() const { return required_slot(array_, kOffsets); }

Validity ListArray::validity() const {
  if (!dtype().is_list()) TN_UNREACHABLE("ListArrayExt requires a list dtype");
  // The validity slot is indexed directly, not through required_slot, because an empty one is
  // legal.
  TN_ASSERT(array_.slots().size() == kSlots, "ListArray has three slots");
  return Validity::from_slot(array_.slots()[kValidity], dtype().nullability());
}

// The index may equal len(), since n rows have n + 1 offsets; scalar_at relies on this to find the
// end of the last row.
TarnelResult<uint64_t> ListArray::offset_at(uint64_t index, ExecutionCtx& ctx) const {
  if (index > len()) return TarnelError::other(fmt::format("Index {} out of bounds 0..={}", index, len()));
  const ArrayRef& o = offsets();
  // Only primitive offsets whose bytes are on the host can be read straight from the buffer.
  // Others take the scalar path below, which reports an unfit value with the same message.
  if (const PrimitiveData* p = o.data_if<Primitive>(); p != nullptr && p->buffer.as_host() != nullptr) {
    return match_each_integer_ptype(p->ptype, [&]<class O>() -> TarnelResult<uint64_t> {
      const O value = PrimitiveArray::as_slice<O>(*p)[index];
      if constexpr (std::is_signed_v<O>) {
        // Without this test the cast below would turn -1 into 18446744073709551615.
        if (value < 0) return TarnelError::other("offset value does not fit in usize");
      }
      return static_cast<uint64_t>(value);
    });
  }
  TN_ASSIGN_OR_RETURN(Scalar scalar, o.scalar_at(index, ctx));
  const TarnelResult<size_t> value = scalar.try_into_usize();
  if (!value.ok()) return TarnelError::other("offset value does not fit in usize");
  return uint64_t{*value};
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<List>;

}  // namespace tarnel

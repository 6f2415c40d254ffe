/*
 * Implements the list view encoding, in which row i covers the elements from offsets[i] up to
 * offsets[i] + sizes[i], so rows may overlap, leave gaps or come in any order. The encoding's
 * table works on the slots of a type-erased array, and ListViewArray wraps the same array with
 * typed accessors. ListView::validate compares slot count, lengths and dtype without reading a
 * value, while ListViewArray::validate also reads host-resident offsets and sizes. Construction
 * goes through try_new, which validates, or new_unchecked, which leaves that to the caller. The
 * data's one flag marks rows that lie back to back in order.
 */
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>
#include <fmt/format.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "listview_windows.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

using listview_detail::read_windows;
using listview_detail::visit_windows;
using listview_detail::Windows;

namespace {

// The slot order is repeated in make_slots, slot_name and kMissing, so a change here must be made
// in all of them.
constexpr size_t kElements = 0;
constexpr size_t kOffsets = 1;
constexpr size_t kSizes = 2;
constexpr size_t kValidity = 3;
constexpr size_t kSlots = 4;

// Meant for the first three slots only: kMissing has no entry for the validity, whose slot may be
// empty. An empty required slot panics, as an array without it cannot be read at all.
const ArrayRef& required_slot(std::span<const ArrayRef> slots, size_t slot) {
  static constexpr const char* kMissing[] = {"ListViewArray elements slot", "ListViewArray offsets slot",
                                             "ListViewArray sizes slot"};
  TN_ASSERT(slot < slots.size(), "slot index within the slots");
  if (!slots[slot]) tarnel_panic(TarnelError::assertion_failed(kMissing[slot]));
  return slots[slot];
}

const ArrayRef& required_slot(const ArrayRef& array, size_t slot) { return required_slot(array.slots().span(), slot); }

void require_list(const DType& dtype) {
  if (!dtype.is_list()) TN_UNREACHABLE("ListViewArrayExt requires a list dtype");
}

// The slot alone does not settle the validity: the dtype's nullability is passed along with it.
Validity validity_of(const ArrayRef& array) {
  require_list(array.dtype());
  TN_ASSERT(array.slots().size() == kSlots, "ListViewArray has four slots");
  return Validity::from_slot(array.slots()[kValidity], array.dtype().nullability());
}

TarnelResult<void> check_integers(const ArrayRef& values, std::string_view what) {
  const DType& t = values.dtype();
  if (!t.is_int() || t.is_nullable()) {
    return TarnelError::other(fmt::format("{} must be non-nullable integer array, got {}", what, t));
  }
  return ok();
}

// Whether `value`, the unsigned view of a value of a signed type when
// `is_signed`, stands for a negative number.
template <class U>
bool negative(U value, bool is_signed) {
  // The bits are turned back into the signed type of the same width: an int8_t -1 arrives as the
  // uint8_t 255 and becomes -1 again. With is_signed false, 255 is simply 255.
  return is_signed && static_cast<std::make_signed_t<U>>(value) < 0;
}

// Every row's window within `elements_len` elements. Signed offsets and sizes
// are read through their unsigned view, so a negative one is refused first:
// every reader then sees the same non-negative numbers.
template <class O, class S>
TarnelResult<void> check_rows(std::span<const O> offsets, std::span<const S> sizes, uint64_t elements_len,
                              bool signed_offsets, bool signed_sizes) {
  // Indexes sizes by the offsets' positions, so both spans must have the same length; validate
  // checks that beforehand.
  for (size_t i = 0; i < offsets.size(); ++i) {
    if (negative(offsets[i], signed_offsets)) {
      return TarnelError::other(fmt::format("offset[{}] ({}) must not be negative", i,
                                            static_cast<std::make_signed_t<O>>(offsets[i])));
    }
    if (negative(sizes[i], signed_sizes)) {
      return TarnelError::other(
          fmt::format("size[{}] ({}) must not be negative", i, static_cast<std::make_signed_t<S>>(sizes[i])));
    }
    const uint64_t o = offsets[i];
    const uint64_t s = sizes[i];
    uint64_t end = 0;
    // Only 64-bit inputs can overflow here. Two 32-bit values add up to at most 2^33 - 2, which
    // fits the uint64_t sum.
    if constexpr (sizeof(O) == 8 || sizeof(S) == 8) {
      if (__builtin_add_overflow(o, s, &end)) {
        return TarnelError::other(fmt::format("offset[{}] ({}) + size[{}] ({}) would overflow u64", i, o, i, s));
      }
    } else {
      end = o + s;
    }
    // An empty row may start right at the end: with 10 elements, offset 10 and size 0 pass. Offset
    // 10 and size 2 would fail the next test too, but get a clearer message here.
    if (o == elements_len && s != 0) {
      return TarnelError::other(fmt::format(
          "views to the end of the elements array (length {}) must have size 0 (had size {})", elements_len, s));
    }
    // The end is exclusive, so with 10 elements offset 7 and size 3 pass, while size 4 ends at 11
    // and is refused.
    if (end > elements_len) {
      return TarnelError::other(fmt::format("offset[{}] + size[{}] = {} + {} = {} exceeds elements length {}", i, i,
                                            o, s, end, elements_len));
    }
  }
  return ok();
}

}  // namespace

void ListViewData::fmt_debug(DebugWriter& w) const {
  w.record("ListViewData").field("is_zero_copy_to_list", is_zero_copy_to_list).finish();
}

// ---- The encoding's table -------------------------------------------------------

Id ListView::id() {
  static constinit IdCell cell{"tarnel.listview"};
  return Id::intern_static(cell);
}

// The row windows are not looked at here, and there is no execution context to read them with.
TarnelResult<void> ListView::validate(const Data&, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != kSlots) {
    return TarnelError::other(fmt::format("ListViewArray expected {} slots, found {}", kSlots, slots.size()));
  }
  const ArrayRef& elements = required_slot(slots, kElements);
  const ArrayRef& offsets = required_slot(slots, kOffsets);
  const ArrayRef& sizes = required_slot(slots, kSizes);
  for (const ArrayRef* child : {&offsets, &sizes}) {
    if (child->len() != len) {
      return TarnelError::other(
          fmt::format("ListViewArray length {} does not match outer length {}", child->len(), len));
    }
  }
  // The nullability is copied from the outer dtype, so a mismatch means that the outer dtype is
  // not a list or has another element type.
  const DType expected = DType::list(elements.dtype(), dtype.nullability());
  if (!(expected == dtype)) {
    return TarnelError::other(fmt::format("ListViewArray dtype {} does not match outer dtype {}", expected, dtype));
  }
  return ok();
}

// A non-nullable dtype is answered without touching the validity slot.
TarnelResult<Validity> ListView::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return validity_of(array);
}

// The array must be a ListView, because the optional from from_array is dereferenced unchecked. An
// index past the last row stops the program in the offset read instead of returning an error.
TarnelResult<Scalar> ListView::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  // Only this row's slice of the elements is read.
  TN_ASSIGN_OR_RETURN(ArrayRef row, ListViewArray::from_array(array)->list_elements_at(index, ctx));
  std::vector<Scalar> values;
  values.reserve(row.len());
  for (uint64_t j = 0; j < row.len(); ++j) {
    TN_ASSIGN_OR_RETURN(Scalar value, row.scalar_at(j, ctx));
    values.push_back(std::move(value));
  }
  // The element type comes from the slice and not from the values, so an empty row still yields a
  // correctly typed list.
  return Scalar::list(row.dtype(), std::move(values), array.dtype().nullability());
}

std::string ListView::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"elements", "offsets", "sizes", "validity"};
  return fixed_slot_name(kNames, slot);
}

void ListView::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("is_zero_copy_to_list: {}", data.is_zero_copy_to_list); }

// Hashes just what eq compares, so equal data always hash alike.
void ListView::hash(const Data& data, Hasher& h, EqPrecision) { h.write_u8(data.is_zero_copy_to_list ? 1 : 0); }

bool ListView::eq(const Data& a, const Data& b, EqPrecision) { return a.is_zero_copy_to_list == b.is_zero_copy_to_list; }

TarnelResult<void> ListView::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                               ExecutionCtx& ctx) {
  return builder.append_listview_array(array, ctx);
}

// ---- ListViewArray -------------------------------------------------------------

TarnelResult<ListViewArray> ListViewArray::try_new(ArrayRef elements, ArrayRef offsets, ArrayRef sizes,
                                                   Validity validity, ExecutionCtx& ctx) {
  TN_TRY(validate(elements, offsets, sizes, validity, ctx));
  return new_unchecked(std::move(elements), std::move(offsets), std::move(sizes), std::move(validity));
}

// The caller vouches for all that validate would check. Passing true for the flag also promises
// rows back to back in row order, since referenced_element_bounds then reads just the first and
// last row: offsets [0, 3] with sizes [3, 2] qualify, offsets [2, 0] with sizes [3, 2] do not.
ListViewArray ListViewArray::new_unchecked(ArrayRef elements, ArrayRef offsets, ArrayRef sizes, Validity validity,
                                           bool is_zero_copy_to_list) {
  // The offsets set the row count; sizes of another length would go unnoticed at this point.
  const uint64_t len = offsets.len();
  DType dtype = DType::list(elements.dtype(), validity.nullability());
  ArraySlots slots = make_slots(elements, offsets, sizes, validity, len);
  return ListViewArray(tarnel::into_array(ArrayParts<ListView>{ListViewData{is_zero_copy_to_list}, std::move(dtype),
                                                               len, std::move(slots), std::nullopt}));
}

// Types and lengths come first because the row check relies on them: it reads both children as
// integers and walks them in step.
TarnelResult<void> ListViewArray::validate(const ArrayRef& elements, const ArrayRef& offsets, const ArrayRef& sizes,
                                           const Validity& validity, ExecutionCtx& ctx) {
  TN_TRY(check_integers(offsets, "offsets"));
  TN_TRY(check_integers(sizes, "sizes"));
  if (offsets.len() != sizes.len()) {
    return TarnelError::other(
        fmt::format("offsets and sizes must have the same length, got {} and {}", offsets.len(), sizes.len()));
  }
  if (validity.is_array() && validity.array().len() != offsets.len()) {
    return TarnelError::other(fmt::format("validity with size {} does not match array size {}",
                                          validity.array().len(), offsets.len()));
  }
  // The row check needs the values in host memory. If either child lives elsewhere, success means
  // only that types and lengths agree.
  if (!offsets.is_host() || !sizes.is_host()) return ok();
  TN_ASSIGN_OR_RETURN(Windows windows, read_windows(offsets, sizes, ctx));
  const uint64_t elements_len = elements.len();
  // The visitor hands out unsigned spans, so the signedness has to be taken from the dtypes and
  // passed on separately.
  const bool signed_offsets = offsets.dtype().is_signed_int();
  const bool signed_sizes = sizes.dtype().is_signed_int();
  return visit_windows(windows, [&]<class O, class S>(std::span<const O> o, std::span<const S> s) {
    return check_rows(o, s, elements_len, signed_offsets, signed_sizes);
  });
}

ArraySlots ListViewArray::make_slots(const ArrayRef& elements, const ArrayRef& offsets, const ArrayRef& sizes,
                                     const Validity& validity, uint64_t len) {
  ArraySlots slots;
  slots.reserve(kSlots);
  slots.push_back(elements);
  slots.push_back(offsets);
  slots.push_back(sizes);
  // The validity becomes a slot for len rows, so len must be the row count and not the number of
  // elements.
  slots.push_back(validity.to_slot(len));
  return slots;
}

// Tests the encoding and converts nothing: a list array in another encoding gives nullopt. Use
// execute to convert.
std::optional<ListViewArray> ListViewArray::from_array(ArrayRef array) {
  if (!array.is<ListView>()) return std::nullopt;
  return ListViewArray(std::move(array));
}

// An array that is already a list view comes back as it is, with its flag and without its children
// being executed. Other encodings go through their canonical form, which for a list dtype must be
// a list view.
TarnelResult<ListViewArray> ListViewArray::execute(ArrayRef array, ExecutionCtx& ctx) {
  if (array.is<ListView>()) return ListViewArray(std::move(array));
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
  return tarnel_expect(from_array(std::move(canonical).into_listview()), "list arrays execute to list views");
}

const ArrayRef& ListViewArray::elements() const { return required_slot(array_, kElements); }
const ArrayRef& ListViewArray::offsets() const { return required_slot(array_, kOffsets); }
const ArrayRef& ListViewArray::sizes() const { return required_slot(array_, kSizes); }
Validity ListViewArray::validity() const { return validity_of(array_); }

// The parts are filled before array_ is cleared, because the accessors read from it. Afterwards
// this object holds an empty reference and must not be read again.
ListViewArrayParts ListViewArray::into_parts() && {
  ListViewArrayParts parts{elements().dtype(), elements(), offsets(), sizes(), validity()};
  array_ = ArrayRef();
  return parts;
}

// Sets the flag without checking the rows, so true may be passed only where they are known to be
// back to back in order. The slots are reused and this array stays unchanged.
ListViewArray ListViewArray::with_zero_copy_to_list(bool value) const {
  return ListViewArray(tarnel::into_array(
      ArrayParts<ListView>{ListViewData{value}, dtype(), len(), array_.slots(), std::nullopt}));
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<ListView>;

}  // namespace tarnel

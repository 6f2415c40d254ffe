// Filter of offset-based list arrays: new offsets from the kept rows' lengths
// and a mask over the element range; the elements are filtered lazily.

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/list/list_take_filter.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

namespace {

// Masks at or above this density are walked by runs of kept rows.
constexpr double kRunDensity = 0.05;

// Brings each offset type to one width, so the differences and sums of the mask are not computed
// in a narrow type.
template <class O>
uint64_t widen(O offset) {
  return static_cast<uint64_t>(static_cast<std::conditional_t<std::is_signed_v<O>, int64_t, uint64_t>>(offset));
}

}  // namespace

// Bit 0 stands for the element at the first offset, not for element 0. With offsets [2, 4, 5, 8]
// and rows 0 and 2 kept, the total is 6 and the mask is 110111.
template <class O>
TarnelResult<Mask> list_element_mask(std::span<const O> offsets, const MaskValues& rows) {
  const uint64_t first = offsets.empty() ? 0 : widen(offsets.front());
  const uint64_t total = offsets.empty() ? 0 : widen(offsets.back()) - first;
  // The offsets may span elements of a claimed length with no bytes behind them.
  TN_ASSIGN_OR_RETURN(BitBufferMut bits, BitBufferMut::try_with_capacity(total));
  // Bits are only ever appended, so ranges must arrive in rising order. The gap before a range is
  // filled with false first, and an empty row adds nothing.
  auto add = [&](uint64_t a, uint64_t b) {
    if (a == b) return;
    if (a - first > bits.len()) bits.append_n(false, a - first - bits.len());
    bits.append_n(true, b - a);
  };
  // Neighbouring kept rows cover one unbroken element range, so a whole run needs a single append.
  if (rows.density() >= kRunDensity) {
    for (const MaskSlice& run : rows.slices()) add(widen(offsets[run.first]), widen(offsets[run.second]));
  } else {
    for (const uint64_t row : rows.indices()) add(widen(offsets[row]), widen(offsets[row + 1]));
  }
  // Rows dropped after the last kept one still need their bits, as the mask must be as long as the
  // range it filters.
  bits.append_n(false, total - bits.len());
  return Mask::from_buffer(std::move(bits).freeze());
}

#define TN_LIST_ELEMENT_MASK(O) template TarnelResult<Mask> list_element_mask<O>(std::span<const O>, const MaskValues&);
TN_LIST_ELEMENT_MASK(uint8_t)
TN_LIST_ELEMENT_MASK(uint16_t)
TN_LIST_ELEMENT_MASK(uint32_t)
TN_LIST_ELEMENT_MASK(uint64_t)
TN_LIST_ELEMENT_MASK(int8_t)
TN_LIST_ELEMENT_MASK(int16_t)
TN_LIST_ELEMENT_MASK(int32_t)
TN_LIST_ELEMENT_MASK(int64_t)
#undef TN_LIST_ELEMENT_MASK

TarnelResult<std::optional<ArrayRef>> list_filter(const ListArray& list, const Mask& mask, ExecutionCtx& ctx) {
  const MaskValues* rows = mask.values();
  // Without per-row values there is nothing to walk, so the kernel declines.
  if (rows == nullptr) return std::optional<ArrayRef>();
  const uint64_t kept = rows->true_count();
  Validity validity = list.validity();
  // With all rows null no offset has to be read: kept + 1 zeros over no elements describe kept
  // empty rows. The offsets become uint64_t here, whatever type they had.
  if (validity.kind() == Validity::Kind::AllInvalid) {
    TN_ASSIGN_OR_RETURN(Canonical no_elements, Canonical::empty(list.elements().dtype()));
    ArrayRef zeros = ConstantArray::make(Scalar::primitive<uint64_t>(0, Nullability::NonNullable), kept + 1);
    return std::optional<ArrayRef>(
        ListArray::new_unchecked(std::move(no_elements).into_array(), std::move(zeros), std::move(validity))
            .into_array());
  }
  validity = filter_validity(std::move(validity), mask);

  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(list.offsets(), ctx));
  struct Rebuilt {
    ArrayRef offsets;
    Mask elements;
    uint64_t start, end;  // the elements the list's rows span
  };
  TN_ASSIGN_OR_RETURN(const Rebuilt rebuilt, match_each_integer_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<Rebuilt> {
    const std::span<const O> off = offsets.as_slice<O>();
    BufferMut<O> out = BufferMut<O>::with_capacity(kept + 1);
    // The sum stays in the offsets' own type, as the kept lengths add up to no more than the span
    // of the old offsets. Offsets [2, 4, 5, 8] with rows 0 and 2 kept become [0, 2, 5].
    O sum = 0;
    out.push(sum);
    for (const uint64_t row : rows->indices()) {
      sum = static_cast<O>(sum + static_cast<O>(off[row + 1] - off[row]));
      out.push(sum);
    }
    TN_ASSIGN_OR_RETURN(Mask elements, list_element_mask(off, *rows));
    return Rebuilt{PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array(),
                   std::move(elements), static_cast<uint64_t>(off[0]), static_cast<uint64_t>(off[list.len()])};
  }));

  // Cutting to the span of the rows first makes the range as long as the mask: offsets [2, 4, 5,
  // 8] give elements 2..8, six of them for six bits.
  TN_ASSIGN_OR_RETURN(ArrayRef range, list.elements().slice(rebuilt.start, rebuilt.end));
  TN_ASSIGN_OR_RETURN(ArrayRef elements, range.filter(rebuilt.elements));
  return std::optional<ArrayRef>(
      ListArray::new_unchecked(std::move(elements), rebuilt.offsets, std::move(validity)).into_array());
}

}  // namespace tarnel

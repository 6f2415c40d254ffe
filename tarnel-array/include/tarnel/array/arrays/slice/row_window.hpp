#pragma once
// Pieces shared by encodings whose record keeps every row it was made with
// and shows the window [slice_start, slice_stop) of them, with the validity
// of every kept row in slot 0 ("validity"): slicing moves the window and
// never touches what is kept.

#include <cstddef>
#include <span>
#include <cstdint>
#include <string>
#include <utility>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

// The validity of every kept row, from slot 0 (which every constructor fills).
Validity window_unsliced_validity(std::span<const ArrayRef> slots, const DType& dtype);

// "validity" for slot 0, the only one.
std::string window_slot_name(size_t slot);

// The checks, validity and slot name of an encoding's traits, for a record
// `Data` with the fields `unsliced_n_rows`, `slice_start` and `slice_stop`
// and its own checks `Data::validate(data, dtype, len, unsliced_validity)`.
template <class Data>
struct RowWindowTraits {
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots) {
    return Data::validate(data, dtype, len, window_unsliced_validity(slots, dtype));
  }
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array) {
    return slice_validity(window_unsliced_validity(array.slots().span(), array.dtype()), data.slice_start,
                          data.slice_stop);
  }
  static std::string slot_name(const Data&, size_t slot) { return window_slot_name(slot); }
};

// An array of encoding `E` showing the window of `data`, as long as the
// window: checked first, then the validity of every kept row goes to slot 0.
template <class E>
TarnelResult<ArrayRef> try_new_row_window(DType dtype, typename E::Data data, const Validity& unsliced_validity) {
  const uint64_t len = data.slice_stop >= data.slice_start ? data.slice_stop - data.slice_start : 0;
  TN_TRY(E::Data::validate(data, dtype, len, unsliced_validity));
  ArraySlots slots{unsliced_validity.to_slot(data.unsliced_n_rows)};
  return into_array(ArrayParts<E>{std::move(data), std::move(dtype), len, std::move(slots), std::nullopt});
}

}  // namespace tarnel

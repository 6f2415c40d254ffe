#pragma once
// Pieces shared by encodings whose record keeps every row it was made with
// and shows the window [slice_start, slice_stop) of them, with the validity
// of every kept row in slot 0 ("validity"): slicing moves the window and
// never touches what is kept.

#include <cstddef>
#include <span>
#include <string>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrays/slice/slice.hpp"
#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

// The validity of every kept row, from slot 0 (which every constructor fills).
Validity window_unsliced_validity(std::span<const ArrayRef> slots, const DType& dtype);

// "validity" for slot 0, the only one.
std::string window_slot_name(size_t slot);

// The validity and slot name of an encoding's traits, for a record `Data`
// with the fields `slice_start` and `slice_stop`.
template <class Data>
struct RowWindowTraits {
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array) {
    return slice_validity(window_unsliced_validity(array.slots().span(), array.dtype()), data.slice_start,
                          data.slice_stop);
  }
  static std::string slot_name(const Data&, size_t slot) { return window_slot_name(slot); }
};

}  // namespace tarnel

#pragma once
// Helpers the offset-array kernels share: executing children, dispatch over
// the integer offset types, and offsets as byte positions.

#include <cstdint>
#include <type_traits>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel::varbin_detail {

// Whether every buffer of the array tree is in host memory.
bool is_host(const ArrayRef& array);

// A validity that fits the dtype's nullability ("incorrect validity {} for dtype {}").
TarnelResult<void> check_nullability(const DType& dtype, const Validity& validity);
// That, and a validity array of `rows` rows.
TarnelResult<void> check_validity(const DType& dtype, const Validity& validity, uint64_t rows);

// Rows [start, end) of a child (offsets or validity) without copying:
// primitive and boolean children directly, others as a lazy slice.
TarnelResult<ArrayRef> slice_child(const ArrayRef& child, uint64_t start, uint64_t end);

// `f.template operator()<O>()` for the integer type of `ptype`; a float type
// is a programming error reported with `report` ("{}" = the type's name).
template <class F>
decltype(auto) match_offsets_ptype(PType ptype, F&& f, const char* report = "Unsupported ptype {}") {
  if (!ptype_is_int(ptype)) [[unlikely]]
    tarnel_stop(fmt::format(fmt::runtime(report), ptype_name(ptype)));
  return match_each_integer_ptype(ptype, std::forward<F>(f));
}

// An offset as a byte position, sign-extended: a negative one becomes a
// position past any buffer.
template <class O>
uint64_t position(O offset) {
  if constexpr (std::is_signed_v<O>) {
    return static_cast<uint64_t>(static_cast<int64_t>(offset));
  } else {
    return static_cast<uint64_t>(offset);
  }
}

// The bytes of row `row` of offsets `offsets` over `bytes`, or the error for
// a range that runs backwards or past the bytes (offsets read from files are
// not trusted to ascend).
template <class O>
TarnelResult<std::span<const uint8_t>> row_range(std::span<const O> offsets, std::span<const uint8_t> bytes,
                                                 uint64_t row) {
  const uint64_t start = position(offsets[row]), end = position(offsets[row + 1]);
  if (start > end || end > bytes.size()) {
    return TarnelError::invalid_argument(fmt::format("Offsets {}..{} of row {} are out of range for {} bytes",
                                                     offsets[row], offsets[row + 1], row, bytes.size()));
  }
  return bytes.subspan(start, end - start);
}

}  // namespace tarnel::varbin_detail

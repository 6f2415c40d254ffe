// The stops and errors of buffer construction and slicing, kept out of line so
// the templates' common paths stay small.

#include <fmt/format.h>

#include "tarnel/buffer/buffer.hpp"

namespace tarnel::detail {

// Panics with an error already built, for callers that cannot return one.
void stop_with(const TarnelError& error) { tarnel_panic(error); }

// Takes its text from the error builder below, so the panic and the returned error read the same.
void stop_alignment_below_element(uint64_t alignment, uint64_t element) {
  tarnel_panic(err_alignment_below_element(alignment, element));
}

// Only builds the error; whether to return it or panic is left to the caller, as with the other
// `err_` functions here.
TarnelError err_alignment_below_element(uint64_t alignment, uint64_t element) {
  return TarnelError::other(
      fmt::format("Alignment {} must align to the scalar type's alignment {}", alignment, element));
}

// Both values are in bytes, the requested alignment first.
TarnelError err_bytes_alignment_incompatible(uint64_t alignment, uint64_t element) {
  return TarnelError::other(
      fmt::format("Alignment {} must be compatible with the scalar type's alignment {}", alignment, element));
}

// Reports the alignment that was asked for, not the address that missed it.
TarnelError err_bytes_address(uint64_t alignment) {
  return TarnelError::other(fmt::format("Bytes alignment must align to the requested alignment {}", alignment));
}

// For example, 10 bytes cannot be split into 4-byte elements.
TarnelError err_bytes_length(uint64_t len, uint64_t size) {
  return TarnelError::other(fmt::format("Bytes length {} must be a multiple of the scalar type's size {}", len, size));
}

TarnelError err_range_order(uint64_t start, uint64_t end) {
  return TarnelError::other(fmt::format("range start must not be greater than end: {} <= {}", start, end));
}

// An end equal to `len` is still in bounds, so the message shows a strict excess, such as 12 > 10.
TarnelError err_range_end(uint64_t end, uint64_t len) {
  return TarnelError::other(fmt::format("range end out of bounds: {} > {}", end, len));
}

// `byte` is the start as a byte position, not an element index.
TarnelError err_range_start_alignment(Alignment alignment, uint64_t byte) {
  return TarnelError::other(fmt::format("range start must be aligned to {}, byte {}", debug(alignment), byte));
}

// The text is fixed, so nothing is formatted.
TarnelError err_slice_alignment() { return TarnelError::other(ErrorMessage::make(ErrorMessage::Static{"Slice alignment must at least align to type T"})); }

TarnelError err_arrow_alignment(uint64_t alignment) {
  return TarnelError::other(fmt::format("Arrow buffer is not aligned to the requested alignment: {}", alignment));
}

// Carries the length, since there is no address to report.
TarnelError err_arrow_null(uint64_t len) {
  return TarnelError::other(fmt::format("Arrow buffer of {} bytes has no data address", len));
}

}  // namespace tarnel::detail

/*
 * Checks the pieces an array is rebuilt from: metadata, buffer count, child count and an optional
 * validity child. The caller supplies the error wording as a pattern, which is filled with the
 * size or count actually found.
 */
#include "tarnel/array/array/plugin_input.hpp"

#include <fmt/format.h>

namespace tarnel::plugin_input {

// fmt::runtime moves the pattern check to run time. The text may refer to one argument only; a
// second {} would throw fmt::format_error, and only when the check fails.
TarnelResult<void> no_metadata(std::span<const uint8_t> metadata, std::string_view text) {
  if (!metadata.empty()) return TarnelError::other(fmt::format(fmt::runtime(text), metadata.size()));
  return {};
}

TarnelResult<void> buffer_count(std::span<const BufferHandle> buffers, size_t expected, std::string_view text) {
  if (buffers.size() != expected) return TarnelError::other(fmt::format(fmt::runtime(text), buffers.size()));
  return {};
}

TarnelResult<void> child_count(const ArrayChildren& children, size_t expected, std::string_view text) {
  if (children.len() != expected) return TarnelError::other(fmt::format(fmt::runtime(text), children.len()));
  return {};
}

TarnelResult<Validity> validity_child(const ArrayChildren& children, size_t index, uint64_t len) {
  TN_ASSIGN_OR_RETURN(ArrayRef bits, children.get(index, DType::boolean(Nullability::NonNullable), len));
  return Validity::from_array(std::move(bits));
}

// The validity is an optional last child. With fixed = 2, two children mean none is stored and the
// nullability decides, three mean child 2 holds it, and any other count is an error.
TarnelResult<Validity> validity_after(const ArrayChildren& children, size_t fixed, Nullability nullability,
                                      uint64_t len, std::string_view text) {
  if (children.len() == fixed) return Validity::from_nullability(nullability);
  if (children.len() != fixed + 1) return TarnelError::other(fmt::format(fmt::runtime(text), children.len()));
  return validity_child(children, fixed, len);
}

// A buffer that is not on the host offers no alignment to read, so the one used for host copies
// stands in.
Alignment read_alignment(const BufferHandle& buffer) {
  if (const ByteBuffer* host = buffer.as_host()) return host->alignment();
  return Alignment(BufferHandle::HOST_COPY_ALIGNMENT);
}

}  // namespace tarnel::plugin_input

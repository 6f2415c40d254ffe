#include "tarnel/array/patches/patches.hpp"

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace {

bool is_host(const ArrayRef& array) {
  for (const BufferHandle& b : array.vtable().buffer_handles(array)) {
    if (!b.is_on_host()) return false;
  }
  for (const ArrayRef& child : array.children()) {
    if (!is_host(child)) return false;
  }
  return true;
}

}  // namespace

TarnelResult<Patches> Patches::try_new(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                       std::optional<ArrayRef> chunk_offsets) {
  if (indices.len() != values.len()) return TarnelError::other("Patch indices and values must have the same length");
  if (!indices.dtype().is_unsigned_int() || indices.dtype().is_nullable()) {
    return TarnelError::other(
        fmt::format("Patch indices must be non-nullable unsigned integers, got {}", to_debug_string(indices.dtype())));
  }
  if (array_len < indices.len()) return TarnelError::other("Patch indices must be shorter than the array length");
  if (indices.is_empty()) return TarnelError::other("Patch indices must not be empty");
  if (is_host(indices) && is_host(values)) {
    ExecutionCtx ctx(array_library_session());
    TN_ASSIGN_OR_RETURN(Scalar last_scalar, indices.scalar_at(indices.len() - 1, ctx));
    TarnelResult<size_t> last = last_scalar.try_into_usize();
    if (!last.ok()) return TarnelError::other("indices must be a number");
    if (*last - offset >= array_len) {
      return TarnelError::other(fmt::format("Patch indices {}, offset {} are longer than the array length {}", *last,
                                            offset, array_len));
    }
  }
  Patches out;
  out.array_len_ = array_len;
  out.offset_ = offset;
  out.indices_ = std::move(indices);
  out.values_ = std::move(values);
  if (chunk_offsets) out.offset_within_chunk_ = 0;
  out.chunk_offsets_ = std::move(chunk_offsets);
  return out;
}

}  // namespace tarnel

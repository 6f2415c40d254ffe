#include "tarnel/array/patches/patches.hpp"

#include "tarnel/array/array/vtable.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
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

// The last index when the indices are plain integers in host memory. Other
// encodings are not executed here (that needs the reader's context): their
// rows are checked one by one where the patches are applied.
std::optional<uint64_t> last_host_index(const ArrayRef& indices) {
  const std::optional<PrimitiveArray> plain = PrimitiveArray::from_array(indices);
  if (!plain || !is_host(indices)) return std::nullopt;
  return match_each_unsigned_integer_ptype(plain->ptype(),
                                           [&]<class T>() -> uint64_t { return plain->as_slice<T>().back(); });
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
  if (const std::optional<uint64_t> last = last_host_index(indices); last && is_host(values)) {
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

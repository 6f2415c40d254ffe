/*
 * Turns row ranges of an imported Arrow node's buffers into byte buffers and primitive arrays,
 * sharing the producer's memory where alignment allows. Callers think in rows; the two array
 * builders scale the node's offset and count by the value width, and imported_bytes then checks
 * the range and decides between sharing and copying. Errors pass straight up to the caller.
 */
#include "import_buffers.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::arrow_detail {

TarnelResult<ByteBuffer> imported_bytes(const arrow::ImportedArray& a, size_t index, uint64_t start, uint64_t len,
                                        size_t align) {
  const ArrowBuffer& whole = a.buffer(index);
  // Testing start first keeps the unsigned subtraction from wrapping, and start + len is never
  // compared. With 40 bytes, start 32 and len 16, 16 > 8 fails.
  if (start > whole.len || len > whole.len - start)
    return TarnelError::from_arrow(fmt::format("Arrow buffer {} of {} bytes has no bytes [{}, {})", index, whole.len,
                                               start, start + len));
  if (len == 0) return ByteBuffer::empty_aligned(Alignment(align));
  // The range carries the owner along, so the producer's memory outlives the node while the result
  // is shared.
  ArrowBuffer range{whole.data + start, static_cast<size_t>(len), whole.owner};
  if (Alignment(align).is_aligned(range.data)) return ByteBuffer::from_arrow_buffer(std::move(range), Alignment(align));
  return BufferMut<uint8_t>::copy_from_aligned(std::span<const uint8_t>(range.data, range.len), Alignment(align))
      .freeze();
}

TarnelResult<ArrayRef> imported_integers(const arrow::ImportedArray& a, size_t index, PType ptype, uint64_t count) {
  const uint64_t width = ptype_byte_width(ptype);
  // A count of 1 is what import_varbin asks for when the node has no rows.
  if (a.buffer(index).data == nullptr && count == 1) {
    return PrimitiveArray::from_byte_buffer(BufferMut<uint8_t>::zeroed_aligned(width, Alignment(width)).freeze(),
                                            ptype, Validity::non_nullable())
        .into_array();
  }
  // For I32, offset 3 and count 5 this reads 20 bytes from byte 12.
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, imported_bytes(a, index, static_cast<uint64_t>(a.offset()) * width,
                                                       count * width, width));
  return PrimitiveArray::from_byte_buffer(std::move(bytes), ptype, Validity::non_nullable()).into_array();
}

TarnelResult<ArrayRef> import_primitive_values(const arrow::ImportedArray& a, PType ptype, bool nullable) {
  const uint64_t width = ptype_byte_width(ptype);
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, imported_bytes(a, 1, static_cast<uint64_t>(a.offset()) * width,
                                                       static_cast<uint64_t>(a.length()) * width, width));
  TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
  return PrimitiveArray::from_byte_buffer(std::move(bytes), ptype, std::move(validity)).into_array();
}

}  // namespace tarnel::arrow_detail

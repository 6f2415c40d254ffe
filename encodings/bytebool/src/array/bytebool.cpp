// The byte-bool array: construction with its checks, validity, single values
// (any non-zero byte is true), packing into bits, hashing and equality.
#include "tarnel/bytebool/bytebool.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/array/array/slot_names.hpp>
#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/buffer/handle_debug.hpp>
#include <tarnel/buffer/bit_buffer_mut.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::bytebool {

// Builds byte-bool arrays and answers the encoding's operations on them. An array is one buffer, a
// Bool dtype, a length and one validity slot; `make` derives the dtype and length from its inputs,
// while `validate` checks given parts and returns errors instead of stopping. `from_array` gives
// the typed view through which the other functions reach the bytes and the validity. Decoding runs
// from `execute` through `bytes_to_bits`, then joins the bits to the validity, which is never
// mixed into them.
void ByteBoolData::fmt_debug(DebugWriter& w) const { w.record("ByteBoolData").field("buffer", buffer).finish(); }

Id ByteBool::id() {
  static constinit IdCell cell{"tarnel.bytebool"};
  return Id::intern_static(cell);
}

ArrayRef ByteBoolArray::make(BufferHandle bytes, Validity validity) {
  // Read before `bytes` is moved into the data below, where the length is still needed.
  const uint64_t len = bytes.len();
  // Only a validity held as an array has a length of its own to disagree with the bytes.
  if (validity.is_array() && validity.array().len() != len) {
    tarnel_stop("ByteBool validity and bytes must have same length");
  }
  DType dtype = DType::boolean(validity.nullability());
  return tarnel::into_array(ArrayParts<ByteBool>{ByteBoolData{std::move(bytes)}, std::move(dtype), len,
                                                 ArraySlots{validity.to_slot(len)}, std::nullopt});
}

TarnelResult<void> ByteBool::validate(const Data& data, const DType& dtype, uint64_t len,
                                      std::span<const ArrayRef> slots) {
  // Checked first, because the next step reads `slots[0]`.
  if (slots.size() != 1) return TarnelError::other(fmt::format("ByteBoolArray expects 1 slot, got {}", slots.size()));
  const Validity validity = Validity::from_slot(slots[0], dtype.nullability());
  const DType expected = DType::boolean(validity.nullability());
  // `expected` is Bool by construction, so this also refuses a dtype that is not boolean at all,
  // such as an integer one.
  if (!(expected == dtype)) return TarnelError::other(fmt::format("expected dtype {}, got {}", expected, dtype));
  if (data.buffer.len() != len) {
    return TarnelError::other(fmt::format("expected len {}, got {}", len, data.buffer.len()));
  }
  if (validity.is_array() && validity.array().len() != len) {
    return TarnelError::other(fmt::format("expected validity len {}, got {}", len, validity.array().len()));
  }
  // Every read takes the bytes in place.
  if (!data.buffer.is_on_host()) return TarnelError::other("ByteBoolArray values must be readable on the host");
  return ok();
}

// Gives none for another encoding. Callers that dereference the result at once rely on already
// holding a byte-bool array.
std::optional<ByteBoolArray> ByteBoolArray::from_array(ArrayRef array) {
  if (!array.is<ByteBool>()) return std::nullopt;
  return ByteBoolArray(std::move(array));
}

// The span does not own the bytes, so it must not outlive the buffer behind the array.
std::span<const uint8_t> ByteBoolArray::bytes() const {
  const ByteBuffer* host = buffer().as_host();
  if (host == nullptr) tarnel_stop("expected host buffer");
  return host->as_slice();
}

Validity ByteBoolArray::validity() const {
  return Validity::from_slot(array_.slots()[0], array_.dtype().nullability());
}

TarnelResult<Validity> ByteBool::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return ByteBoolArray::from_array(array)->validity();
}

// The validity is not consulted: for a null row the answer is just whatever its byte holds.
// `index` must be below the length.
TarnelResult<Scalar> ByteBool::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  const std::span<const uint8_t> bytes = ByteBoolArray::from_array(array)->bytes();
  TN_ASSERT(index < bytes.size(), "index out of bounds");
  // The same rule as decoding: any non-zero byte is true.
  return Scalar::boolean(bytes[index] != 0, array.dtype().nullability());
}

std::string ByteBool::slot_name(const Data&, size_t slot) {
  static constexpr std::array<std::string_view, 1> kNames = {"validity"};
  return fixed_slot_name(kNames, slot);
}

TarnelResult<ByteBoolData> ByteBool::with_buffers(const Data&, const ArrayRef&, std::vector<BufferHandle> buffers) {
  if (buffers.size() != 1) return TarnelError::other(fmt::format("Expected 1 buffer, got {}", buffers.size()));
  return ByteBoolData{std::move(buffers[0])};
}

void ByteBool::hash(const Data& data, Hasher& h, EqPrecision precision) {
  hash_buffer_handle(data.buffer, h, precision);
}

// Compares the buffer alone; dtype, length and validity are no part of it. `hash` covers the same
// field, and the two must stay in step so that equal data hash alike.
bool ByteBool::eq(const Data& a, const Data& b, EqPrecision precision) {
  return array_eq(a.buffer, b.buffer, precision);
}

// Bytes 0, 1 and 255 become the bits 0, 1 and 1. Rows under a null get a bit too, which only the
// validity tells apart.
BitBuffer bytes_to_bits(const ByteBoolArray& array) {
  return BitBufferMut::from_nonzero_bytes(array.bytes()).freeze();
}

TarnelResult<ExecutionStep> ByteBool::execute(ArrayRef array, ExecutionCtx&) {
  const ByteBoolArray view = *ByteBoolArray::from_array(std::move(array));
  BitBuffer bits = bytes_to_bits(view);
  // `array` has been moved from by now, so the validity is asked of the view's array.
  TN_ASSIGN_OR_RETURN(Validity validity, view.array().validity());
  return ExecutionStep::finished(BoolArray::make(std::move(bits), std::move(validity)).into_array());
}

}  // namespace tarnel::bytebool

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::bytebool::ByteBool>;

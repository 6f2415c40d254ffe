// The boolean encoding: its data record, constructors, accessors and the
// answers of its table of operations.
#include "tarnel/array/buffer/handle_eq.hpp"
#include "tarnel/array/buffer/handle_debug.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/array/slot_names.hpp"

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

void BoolData::fmt_debug(DebugWriter& w) const {
  w.record("BoolData")
      .field("bits", bits)
      .field_with("meta",
                  [&](DebugWriter& mw) {
                    mw.record("BitBufferMeta").field("offset", meta.offset).field("len", meta.len).finish();
                  })
      .finish();
}

namespace {

// offset + len bits fit in the buffer; lengths read from files may be near
// 2^64, so the sum must not wrap.
bool bits_fit(uint64_t buffer_bits, uint64_t offset, uint64_t len) {
  // Widened before adding: offset 7 with len 2^64 - 1 would wrap to 6 in 64 bits and seem to fit a
  // one-byte buffer.
  return static_cast<unsigned __int128>(offset) + len <= buffer_bits;
}

}  // namespace

Id Bool::id() {
  static constinit IdCell cell{"tarnel.bool"};
  return Id::intern_static(cell);
}

TarnelResult<void> Bool::validate(const Data& data, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (!dtype.is_boolean()) return TarnelError::other(fmt::format("Expected bool dtype, got {}", to_debug_string(dtype)));
  // The handle's length is in bytes. Two bytes give 16 bits, so at offset 3 they can back at most
  // 13 rows.
  const uint64_t buffer_bits = static_cast<uint64_t>(data.bits.len()) * 8;
  if (!bits_fit(buffer_bits, data.meta.offset, len)) {
    return TarnelError::other(fmt::format("BoolArray buffer with offset {} cannot back outer length {} (buffer bits = {})",
                                          data.meta.offset, len, buffer_bits));
  }
  // Slot 0 must exist even when no validity array is stored; it then holds an empty reference and
  // the length check below is skipped.
  TN_ASSERT(!slots.empty(), "slot index < slots.len()");
  if (const ArrayRef& validity = slots[0]) {
    const std::optional<Scalar> constant = as_constant(validity);
    const bool constant_bool = constant && constant->dtype().is_boolean() && constant->is_valid();
    // A constant, non-null boolean validity gives the same answer for every row, so its length
    // does not matter. Any other validity array needs exactly one entry per row.
    if (!constant_bool && validity.len() != len) {
      return TarnelError::other(
          fmt::format("BoolArray validity len {} does not match outer length {}", validity.len(), len));
    }
  }
  return ok();
}

TarnelResult<Validity> Bool::validity(const Data&, const ArrayRef& array) { return BoolArray(array).validity(); }

// Returns the stored bit without consulting the validity, so null rows have to be dealt with
// before this call.
TarnelResult<Scalar> Bool::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx&) {
  return Scalar::boolean(BoolArray(array).value(index), array.dtype().nullability());
}

std::string Bool::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"validity"};
  return fixed_slot_name(kNames, slot);
}

// Keeps the old offset and length, so the new buffer must hold its bits in the same layout. Only
// the number of buffers is checked here.
TarnelResult<BoolData> Bool::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  return BoolData{std::move(buffers[0]), data.meta};
}

void Bool::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("offset: {}", data.meta.offset); }

void Bool::hash(const Data& data, Hasher& h, EqPrecision precision) {
  hash_buffer(data.bits, h, precision);
  h.write_u64(data.meta.offset);
}

// Compares the stored layout rather than the logical rows: the same values stored at offsets 0 and
// 3 are unequal. hash covers the same two fields, so equal data hashes alike.
bool Bool::eq(const Data& a, const Data& b, EqPrecision precision) {
  return a.meta.offset == b.meta.offset && buffer_eq(a.bits, b.bits, precision);
}

// ---- Construction ------------------------------------------------------------------

ArrayRef BoolArray::assemble(BufferHandle bits, uint64_t offset, uint64_t len, const Validity& validity) {
  // The slot and the dtype's nullability both come from the one validity, so they cannot disagree.
  // Lengths and ranges are not checked here; that is left to the callers.
  ArraySlots slots{validity.to_slot(len)};
  ArrayParts<Bool> parts{BoolData{std::move(bits), BitBufferMeta(offset, len)},
                         DType::boolean(validity.nullability()), len, std::move(slots), std::nullopt};
  return tarnel::into_array(std::move(parts));
}

namespace {

TarnelError validity_len_error(uint64_t len, uint64_t validity_len) {
  return TarnelError::other(
      fmt::format("BoolArray of size {} cannot be built with validity of size {}", len, validity_len));
}

}  // namespace

TarnelResult<BoolArray> BoolArray::try_new(BitBuffer bits, Validity validity) {
  // The checks below and the assembled array use the trimmed buffer, so an argument with an offset
  // of 8 or more is refused only if trimming leaves it that large.
  BitBuffer narrowed = bits.trimmed();
  if (narrowed.offset() >= 8) {
    return TarnelError::other(fmt::format("BitBuffer offset must be <8, got {}", narrowed.offset()));
  }
  // Only a validity backed by an array has a length of its own; the other kinds apply to any
  // number of rows.
  if (validity.is_array() && validity.array().len() != narrowed.len()) {
    return validity_len_error(narrowed.len(), validity.array().len());
  }
  const uint64_t offset = narrowed.offset(), len = narrowed.len();
  ByteBuffer bytes = narrowed.buffer();
  return BoolArray(assemble(BufferHandle(std::move(bytes)), offset, len, validity));
}

// For callers that already know the bits and validity agree in length: a failure in try_new goes
// to tarnel_expect instead of being returned.
BoolArray BoolArray::make(BitBuffer bits, Validity validity) {
  return tarnel_expect(try_new(std::move(bits), std::move(validity)), "Failed to create BoolArray");
}

BoolArray BoolArray::from_bools(std::span<const bool> values, Validity validity) {
  return make(BitBufferMut::from_bools(values).freeze(), std::move(validity));
}

// Works from the handle's length alone and never reads its bytes, so it does not need the buffer
// on the host. Unlike try_new it does no trimming: the caller must pass an offset below 8.
TarnelResult<void> BoolArray::check_parts(const BufferHandle& bits, uint64_t offset, uint64_t len,
                                          const Validity& validity) {
  if (offset >= 8) return TarnelError::other(fmt::format("BitBuffer offset must be <8, got {}", offset));
  if (validity.is_array() && validity.array().len() != len) return validity_len_error(len, validity.array().len());
  const uint64_t buffer_bits = static_cast<uint64_t>(bits.len()) * 8;
  if (!bits_fit(buffer_bits, offset, len)) {
    return TarnelError::other(
        fmt::format("provided BufferHandle with offset {} len {} had size {} bits", offset, len, buffer_bits));
  }
  return ok();
}

TarnelResult<BoolArray> BoolArray::try_from_buffer_handle(BufferHandle bits, uint64_t offset, uint64_t len,
                                                          Validity validity) {
  TN_TRY(check_parts(bits, offset, len, validity));
  return BoolArray(assemble(std::move(bits), offset, len, validity));
}

// Checks the offset alone. The caller must make sure that the buffer covers offset + len bits and
// that an array validity has len entries; value() compares an index with the length only, not with
// the buffer size.
BoolArray BoolArray::new_unchecked(BufferHandle bits, uint64_t offset, uint64_t len, Validity validity) {
  if (offset >= 8) tarnel_stop(fmt::format("BitBufferMeta offset must be < 8, got {}", offset));
  return BoolArray(assemble(std::move(bits), offset, len, validity));
}

std::optional<BoolArray> BoolArray::from_array(ArrayRef array) {
  if (!array.is<Bool>()) return std::nullopt;
  return BoolArray(std::move(array));
}

TarnelResult<BoolArray> BoolArray::execute(ArrayRef array, ExecutionCtx& ctx) { return to_bool(std::move(array), ctx); }

// ---- Accessors ----------------------------------------------------------------------

BitBuffer BoolArray::bit_buffer() const {
  const BoolData& d = data();
  // The length comes before the offset here, while BitBufferView in bit_view takes the offset
  // first. Both are integers, so a swap would still compile.
  return BitBuffer::new_with_offset(d.bits.expect_host(), d.meta.len, d.meta.offset);
}

BitBufferView BoolArray::bit_view() const {
  const BoolData& d = data();
  return BitBufferView(d.bits.expect_host().as_slice(), d.meta.offset, d.meta.len);
}

BitBuffer BoolArray::into_bits() && {
  const BoolData& d = data();
  // d refers to data owned by the array, so everything needed is copied out before array_ is
  // reset.
  const uint64_t offset = d.meta.offset, len = d.meta.len;
  BufferHandle handle = d.bits;
  // Drops this object's hold on the array before unwrapping, so that handle can be the last owner
  // of the buffer. The BoolArray is empty afterwards and must not be read.
  array_ = ArrayRef();
  return BitBuffer::new_with_offset(std::move(handle).unwrap_host(), len, offset);
}

Validity BoolArray::validity() const {
  if (!array_.dtype().is_boolean()) {
    TN_UNREACHABLE("BoolArrayExt requires a bool dtype");
  }
  TN_ASSERT(!array_.slots().empty(), "slot index < slots.len()");
  // An empty slot is not an error: the dtype's nullability then decides which kind of validity is
  // returned.
  return Validity::from_slot(array_.slots()[0], array_.dtype().nullability());
}

bool BoolArray::value(uint64_t index) const {
  const BoolData& d = data();
  const ByteBuffer& bytes = d.bits.expect_host();
  TN_ASSERT(index < d.meta.len, "index < self.len");
  // Bits count from the least significant end of each byte. With offset 3, index 6 is bit 9, which
  // is byte 1 shifted right by 1.
  const uint64_t bit = d.meta.offset + index;
  return (bytes.data()[bit / 8] >> (bit % 8)) & 1;
}

// ---- Masks -------------------------------------------------------------------------------

Mask BoolArray::to_mask(ExecutionCtx& ctx) const {
  const Validity v = validity();
  switch (v.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid:
      return Mask::from_buffer(bit_buffer());
    case Validity::Kind::Array: {
      // A stored validity array may turn out to contain no nulls, which is known only after
      // computing it. If the computation fails, the result is treated like one with nulls and ends
      // in the panic below.
      TarnelResult<Mask> valid = v.to_logical(len(), ctx);
      if (valid.ok() && valid->all_true()) return Mask::from_buffer(bit_buffer());
      break;
    }
    case Validity::Kind::AllInvalid:
      break;
  }
  tarnel_panic(TarnelError::assertion_failed("cannot convert nullable boolean array to mask"));
}

// Null rows become false: bits 1,1,0 with validity 1,0,1 give 1,0,0.
Mask BoolArray::to_mask_fill_null_false(ExecutionCtx& ctx) const {
  Mask valid = tarnel_expect(validity().to_logical(len(), ctx), "Failed to compute validity mask");
  if (valid.all_true()) return Mask::from_buffer(bit_buffer());
  // Both uniform cases must return before the last line, because values() is null for a mask that
  // is all true or all false.
  if (valid.all_false()) return Mask::new_false(len());
  return Mask::from_buffer(bit_buffer() & valid.values()->bit_buffer());
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Bool>;

}  // namespace tarnel

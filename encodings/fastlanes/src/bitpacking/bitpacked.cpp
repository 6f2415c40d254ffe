// The bit-packed array: construction with its checks, validity, single
// values, and the record's text, hash and equality.
#include "tarnel/fastlanes/bitpacked.hpp"

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/buffer/handle_debug.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

namespace {

// The order is shared: BitPackedArray::try_new appends the patch slots before the validity, and
// slot_name lists its names in the same order. Moving one index means moving it in all three
// places.
constexpr size_t kPatchIndicesSlot = 0;
constexpr size_t kPatchValuesSlot = 1;
constexpr size_t kPatchChunkOffsetsSlot = 2;
constexpr size_t kValiditySlot = 3;

// bit_width * 128 bytes per block, over ceil((offset + len) / 1024) blocks; none when it overflows.
std::optional<uint64_t> expected_packed_bytes(uint64_t bit_width, uint64_t offset, uint64_t len) {
  uint64_t end = 0;
  // A wrapped sum would come out small and let a tiny buffer pass for a huge array.
  if (__builtin_add_overflow(offset, len, &end)) return std::nullopt;
  // Rounds up from quotient and remainder, because adding 1023 first could itself overflow. Offset
  // 100 with 2000 rows ends at 2100, so 2 whole blocks and a partial one make 3; at width 5 that
  // is 3 * 640 = 1920 bytes.
  const uint64_t blocks = end / FL_CHUNK_SIZE + (end % FL_CHUNK_SIZE != 0 ? 1 : 0);
  uint64_t bytes = 0;
  // The inner product cannot overflow, since validate refuses widths above 64 before it calls
  // this.
  if (__builtin_mul_overflow(blocks, bit_width * 128, &bytes)) return std::nullopt;
  return bytes;
}

// Reads one value without decoding its block. The index is not checked against the array's length
// here, so the caller must pass a row that exists.
template <NativePType T>
Scalar single_value(const BitPackedData& data, std::span<const uint8_t> packed, PType ptype, Nullability nullability,
                    uint64_t index) {
  using U = std::make_unsigned_t<T>;
  // Rows count from the array's start, packed slots from the start of block 0. With offset 100,
  // row 1000 sits at position 1100, which is slot 76 of block 1.
  const uint64_t position = index + data.offset;
  const uint64_t block = position / FL_CHUNK_SIZE;
  // The step to the block is counted in words of U, not in bytes. Reading the buffer in place as U
  // relies on the alignment that validate demands.
  const U* words = reinterpret_cast<const U*>(packed.data()) + block * fl_packed_words<U>(data.bit_width);
  const U bits = fl_unpack_single<U>(data.bit_width, words, position % FL_CHUNK_SIZE);
  // The stored bit pattern read as the array's type (a full-width negative value stays negative).
  return Scalar::primitive(static_cast<T>(bits), ptype, nullability);
}

}  // namespace

// Checks only what needs neither the type nor the row count; BitPacked::validate holds the rules
// that do.
TarnelResult<BitPackedData> BitPackedData::try_new(BufferHandle packed, const std::optional<Patches>& patches,
                                                   uint64_t bit_width, uint64_t offset) {
  // Both limits are tested on the 64-bit arguments, before the casts below narrow them: a width of
  // 300 would turn into 44 and an offset of 65536 into 0, and both would then look valid.
  if (bit_width > 64) return TarnelError::other(fmt::format("Unsupported bit width {}", bit_width));
  if (offset >= FL_CHUNK_SIZE) {
    return TarnelError::other(fmt::format("Offset must be less than the full block i.e., 1024, got {}", offset));
  }
  BitPackedData data;
  data.offset = static_cast<uint16_t>(offset);
  data.bit_width = static_cast<uint8_t>(bit_width);
  data.packed = std::move(packed);
  // Only the description of the patches is kept in the data. Their arrays travel as slots, and
  // patches() joins the two again.
  if (patches) data.patches_data = patches->to_data();
  return data;
}

void BitPackedData::fmt_debug(DebugWriter& w) const {
  w.record("BitPackedData")
      .field("offset", offset)
      .field("bit_width", bit_width)
      .field("packed", packed)
      .field("patches_data", patches_data)
      .finish();
}

// The cell is initialized at compile time, so this can be called at any point of program start
// without depending on the order of other initializers.
Id BitPacked::id() {
  static constinit IdCell cell{"fastlanes.bitpacked"};
  return Id::intern_static(cell);
}

TarnelResult<void> BitPacked::validate(const Data& data, const DType& dtype, uint64_t len,
                                       std::span<const ArrayRef> slots) {
  // Comes first because the checks below index the slots by constant.
  if (slots.size() != 4) return TarnelError::other(fmt::format("BitPackedArray expects 4 slots, got {}", slots.size()));
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("DType {} is not a primitive type", dtype));
  const PType ptype = dtype.as_ptype();
  if (!ptype_is_int(ptype)) return TarnelError::mismatched_types("integer", std::string(ptype_name(ptype)));
  if (data.bit_width > 64) return TarnelError::other(fmt::format("Unsupported bit width {}", data.bit_width));
  // A wider value than the type cannot be unpacked into it.
  if (data.bit_width > ptype_byte_width(ptype) * 8) {
    return TarnelError::other(fmt::format("Bit width {} exceeds the width of {}", data.bit_width, ptype));
  }
  if (data.offset >= FL_CHUNK_SIZE) {
    return TarnelError::other(fmt::format("Offset must be less than the full block i.e., 1024, got {}", data.offset));
  }
  // Only a validity held as an array has a length to compare. It must cover exactly the array's
  // rows, not the slots in front of the offset.
  const Validity validity = Validity::from_slot(slots[kValiditySlot], dtype.nullability());
  if (validity.is_array() && validity.array().len() != len) {
    return TarnelError::other(
        fmt::format("BitPackedArray validity length {} != array length {}", validity.array().len(), len));
  }
  // The description in the data and the patch slots must be present or absent together. The chunk
  // offsets are optional with patches, but may not stand alone without them.
  if (data.patches_data) {
    if (!slots[kPatchIndicesSlot] || !slots[kPatchValuesSlot]) {
      return TarnelError::other("BitPackedArray patches need their indices and values");
    }
    const DType& values_dtype = slots[kPatchValuesSlot].dtype();
    // Only the primitive type is compared. The nullability of the patch values may differ from the
    // array's, which is why scalar_at casts a patched value.
    if (!values_dtype.is_primitive() || values_dtype.as_ptype() != ptype) {
      return TarnelError::other(fmt::format("Patches DType {} does not match BitPackedArray dtype {}",
                                            values_dtype.as_nonnullable(), ptype));
    }
    if (!slots[kPatchIndicesSlot].dtype().is_unsigned_int()) {
      return TarnelError::other("Patch indices must be unsigned integers");
    }
    if (slots[kPatchIndicesSlot].len() != slots[kPatchValuesSlot].len()) {
      return TarnelError::other(fmt::format("Patch indices length {} != patch values length {}",
                                            slots[kPatchIndicesSlot].len(), slots[kPatchValuesSlot].len()));
    }
  } else if (slots[kPatchIndicesSlot] || slots[kPatchValuesSlot] || slots[kPatchChunkOffsetsSlot]) {
    return TarnelError::other("BitPackedArray without patches has patch slots");
  }
  const std::optional<uint64_t> expected = expected_packed_bytes(data.bit_width, data.offset, len);
  if (!expected) return TarnelError::other(fmt::format("BitPackedArray of length {} is too long", len));
  // An exact match, not a minimum: surplus bytes are refused too. A width of 0 expects an empty
  // buffer whatever the length.
  if (data.packed.len() != *expected) {
    return TarnelError::other(fmt::format("Expected {} packed bytes, got {}", *expected, data.packed.len()));
  }
  // Every reader walks the blocks in place as words of the type.
  const ByteBuffer* host = data.packed.as_host();
  if (host == nullptr) return TarnelError::other("BitPackedArray packed buffer must be in host memory");
  // An empty buffer is exempt, since no word is ever read through its pointer.
  if (*expected != 0 && reinterpret_cast<uintptr_t>(host->data()) % ptype_byte_width(ptype) != 0) {
    return TarnelError::other(
        fmt::format("BitPackedArray packed buffer is not aligned to {} bytes", ptype_byte_width(ptype)));
  }
  return ok();
}

TarnelResult<ArrayRef> BitPackedArray::try_new(BufferHandle packed, PType ptype, const Validity& validity,
                                               const std::optional<Patches>& patches, uint64_t bit_width,
                                               uint64_t len, uint64_t offset) {
  // The packed buffer is moved away here, while the patches are only read, as they are needed
  // again for the slots.
  TN_ASSIGN_OR_RETURN(BitPackedData data, BitPackedData::try_new(std::move(packed), patches, bit_width, offset));
  ArraySlots slots;
  Patches::append_to_slots(patches, slots);
  // Must follow the patch slots so that it lands at kValiditySlot; validate expects four slots
  // even when there are no patches.
  slots.push_back(validity.to_slot(len));
  // The type's nullability is taken from the validity, so the two cannot disagree.
  return try_from_parts(ArrayParts<BitPacked>{std::move(data), DType::primitive(ptype, validity.nullability()), len,
                                              std::move(slots), std::nullopt});
}

// Gives nothing for an array of another encoding. Callers that dereference the result unchecked,
// such as scalar_at, must already know the encoding.
std::optional<BitPackedArray> BitPackedArray::from_array(ArrayRef array) {
  if (!array.is<BitPacked>()) return std::nullopt;
  return BitPackedArray(std::move(array));
}

// Takes the array apart and leaves it empty. Every accessor reads through array_, so all the parts
// have to be gathered before it is cleared.
BitPackedArrayParts BitPackedArray::into_parts() && {
  BitPackedArrayParts parts;
  parts.patches = patches();
  parts.validity = tarnel_expect(validity(), "BitPacked validity");
  parts.packed = packed();
  parts.bit_width = bit_width();
  parts.offset = offset();
  parts.len = len();
  array_ = ArrayRef();
  return parts;
}

std::optional<Patches> BitPackedArray::patches() const {
  return Patches::from_slots(data().patches_data, len(), array_.slots(), kPatchIndicesSlot, kPatchValuesSlot,
                             kPatchChunkOffsetsSlot);
}

// The span borrows from the array's buffer and must not outlive it. expect_host relies on validate
// having refused buffers outside host memory.
std::span<const uint8_t> BitPackedArray::packed_bytes() const {
  const ByteBuffer& host = packed().expect_host();
  return {host.data(), host.len()};
}

uint64_t BitPackedArray::num_blocks() const {
  // The sum cannot wrap for an array that passed validate, which computes the same end with an
  // overflow check. The offset can add a block: 100 rows at offset 1000 end at 1100 and touch 2
  // blocks.
  const uint64_t end = len() + offset();
  return end / FL_CHUNK_SIZE + (end % FL_CHUNK_SIZE != 0 ? 1 : 0);
}

TarnelResult<Validity> BitPacked::validity(const Data&, const ArrayRef& array) {
  return Validity::from_slot(array.slots()[kValiditySlot], array.dtype().nullability());
}

// Looks in the patches first, because the packed bits of a patched row cannot hold its full value.
// The row's validity is not consulted, so a null row yields whatever its bits or patch hold.
TarnelResult<Scalar> BitPacked::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const BitPackedArray view = *BitPackedArray::from_array(array);
  if (const std::optional<Patches> patches = view.patches()) {
    // The patches take the row as it is; only the packed blocks need the array's offset added,
    // which single_value does.
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> patched, patches->get_patched(index, ctx));
    if (patched) return patched->cast(array.dtype());
  }
  const PType ptype = view.ptype();
  return match_each_integer_ptype(ptype, [&]<class T>() {
    return single_value<T>(data, view.packed_bytes(), ptype, array.dtype().nullability(), index);
  });
}

std::string BitPacked::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"patch_indices", "patch_values", "patch_chunk_offsets",
                                                "validity_child"};
  // The bound, the text of the message and the name table must change together if a slot is added.
  if (slot < 4) return std::string(kNames[slot]);
  tarnel_stop(fmt::format("index out of bounds: the len is 4 but the index is {}", slot));
}

TarnelResult<BitPackedData> BitPacked::with_buffers(const Data& data, const ArrayRef&,
                                                    std::vector<BufferHandle> buffers) {
  if (buffers.size() != 1) return TarnelError::other(fmt::format("Expected 1 buffer, got {}", buffers.size()));
  // Offset, width and patches are carried over, so the new buffer has to hold the same blocks
  // under the rules of validate. Only the number of buffers is checked here.
  BitPackedData out = data;
  out.packed = std::move(buffers[0]);
  return out;
}

void BitPacked::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("bit_width: {}, offset: {}", data.bit_width, data.offset);
}

// Feeds in the fields that eq compares, with the same precision for the buffer, so that equal data
// hash alike. A field added to one must be added to the other.
void BitPacked::hash(const Data& data, Hasher& h, EqPrecision precision) {
  h.write_u16(data.offset);
  h.write_u8(data.bit_width);
  hash_buffer_handle(data.packed, h, precision);
  h.write_u64(data.patches_data ? 1 : 0);
  if (!data.patches_data) return;
  // The offset within the first chunk tells two slices of one patch list apart, as equality does.
  h.write_u64(data.patches_data->offset);
  // The flag goes in before the optional value, so that an absent offset and a present offset of 0
  // produce different input.
  h.write_u64(data.patches_data->offset_within_chunk ? 1 : 0);
  if (data.patches_data->offset_within_chunk) h.write_u64(*data.patches_data->offset_within_chunk);
}

bool BitPacked::eq(const Data& a, const Data& b, EqPrecision precision) {
  // The cheap fields are compared first; the packed buffers, which may be long, are reached only
  // when all the others agree.
  return a.offset == b.offset && a.bit_width == b.bit_width && a.patches_data == b.patches_data &&
         array_eq(a.packed, b.packed, precision);
}

}  // namespace tarnel::fastlanes

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::fastlanes::BitPacked>;

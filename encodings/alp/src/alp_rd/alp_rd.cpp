// The ALP-RD array: construction with and without checks, the invariants,
// one row without decoding, and the record's text, hash and equality.
#include "tarnel/alp/alp_rd.hpp"

#include <cstring>

#include <fmt/format.h>

#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::alp {

namespace {

// Represents a column of f32 or f64 values as two integer children: left codes that index a small
// dictionary of 16-bit entries, and right parts that supply the low bits. A row with a patch takes
// its left part from the patch instead of the dictionary. Patches are kept in two places, their
// metadata in ALPRDData and their arrays in the last three slots, so they are rebuilt from both on
// demand. Both constructors go through rd_parts, which fixes the slot order that the accessors,
// validate and the names below share. Joining left and right in scalar_at relies on the rules that
// validate sets.
constexpr std::array<std::string_view, 5> kSlotNames = {"left_parts", "right_parts", "patch_indices", "patch_values",
                                                        "patch_chunk_offsets"};

// Any type other than F32 gets 64, so the caller must have ruled out other types first, as
// validate does before it calls this.
uint32_t float_width(PType ptype) { return ptype == PType::F32 ? 32 : 64; }

void hash_patches_data(const std::optional<PatchesData>& data, Hasher& h) {
  // Flags go ahead of the optional values so that absent and zero differ: no patches writes 0,
  // while patches at offset 0 without a chunk offset write 1, 0, 0.
  h.write_u64(data ? 1 : 0);
  if (!data) return;
  h.write_u64(data->offset);
  h.write_u64(data->offset_within_chunk ? 1 : 0);
  if (data->offset_within_chunk) h.write_u64(*data->offset_within_chunk);
}

// A value that a row's code or part holds, read as an unsigned number.
TarnelResult<uint64_t> unsigned_at(const ArrayRef& array, uint64_t index, ExecutionCtx& ctx, std::string_view what) {
  TN_ASSIGN_OR_RETURN(Scalar s, array.scalar_at(index, ctx));
  const std::optional<PValue> value = s.as_primitive().pvalue();
  // A null is an error and is not read as zero. ALPRD::scalar_at is therefore for valid rows: on
  // an unpatched row with a null left code it returns this error, not a null scalar.
  if (!value) return TarnelError::other(fmt::format("ALP-RD {} must be non-null", what));
  return value->cast<uint64_t>();
}

}  // namespace

void ALPRDData::fmt_debug(DebugWriter& w) const {
  std::vector<uint64_t> entries(left_parts_dictionary.begin(), left_parts_dictionary.end());
  w.record("ALPRDData")
      .field("patches_data", patches_data)
      .field("left_parts_dictionary", entries)
      .field("right_bit_width", static_cast<uint64_t>(right_bit_width))
      .finish();
}

Id ALPRD::id() {
  // Constant initialisation makes the cell ready before any dynamic initialiser runs, so id() may
  // be called while other statics are being set up.
  static constinit IdCell cell{"tarnel.alprd"};
  return Id::intern_static(cell);
}

ArraySlots ALPRDArray::make_slots(ArrayRef left_parts, ArrayRef right_parts, const std::optional<Patches>& patches) {
  ArraySlots slots;
  slots.push_back(std::move(left_parts));
  slots.push_back(std::move(right_parts));
  // Called with or without patches, because validate expects five slots in both cases, with the
  // index and value slots empty when there are no patches.
  Patches::append_to_slots(patches, slots);
  return slots;
}

namespace {
ArrayParts<ALPRD> rd_parts(DType dtype, ArrayRef left_parts, Buffer<uint16_t> dictionary, ArrayRef right_parts,
                           uint8_t right_bit_width, const std::optional<Patches>& patches) {
  // Read before left_parts is moved into the slots. The outer length is thus the left child's own,
  // and a mismatch at construction can only come from the right parts or the patches.
  const uint64_t len = left_parts.len();
  // The patches are split here: their metadata goes into the data, their arrays into the slots
  // below. Setting one without the other breaks the pairing that validate checks.
  ALPRDData data{patches ? std::optional<PatchesData>(patches->to_data()) : std::nullopt, std::move(dictionary),
                 right_bit_width};
  return ArrayParts<ALPRD>{std::move(data), std::move(dtype), len,
                           ALPRDArray::make_slots(std::move(left_parts), std::move(right_parts), patches),
                           std::nullopt};
}
}  // namespace

TarnelResult<ArrayRef> ALPRDArray::try_new(DType dtype, ArrayRef left_parts, Buffer<uint16_t> dictionary,
                                           ArrayRef right_parts, uint8_t right_bit_width,
                                           std::optional<Patches> patches) {
  return try_from_parts(rd_parts(std::move(dtype), std::move(left_parts), std::move(dictionary),
                                 std::move(right_parts), right_bit_width, patches));
}

// There is no error result to return, so the caller must already meet everything validate demands.
ArrayRef ALPRDArray::new_unchecked(DType dtype, ArrayRef left_parts, Buffer<uint16_t> dictionary,
                                   ArrayRef right_parts, uint8_t right_bit_width, std::optional<Patches> patches) {
  return into_array(rd_parts(std::move(dtype), std::move(left_parts), std::move(dictionary), std::move(right_parts),
                             right_bit_width, patches));
}

const ArrayRef& ALPRDArray::left_parts(const ArrayRef& array) {
  const ArraySlots& slots = array.slots();
  // A missing child stops the program because no valid array lacks one. The reference returned
  // points into the array's own slots and must not outlive them.
  if (slots.size() <= kLeftPartsSlot || !slots[kLeftPartsSlot]) tarnel_stop("ALPRDArray left_parts slot");
  return slots[kLeftPartsSlot];
}

const ArrayRef& ALPRDArray::right_parts(const ArrayRef& array) {
  const ArraySlots& slots = array.slots();
  if (slots.size() <= kRightPartsSlot || !slots[kRightPartsSlot]) tarnel_stop("ALPRDArray right_parts slot");
  return slots[kRightPartsSlot];
}

std::optional<Patches> ALPRDArray::patches(const ArrayRef& array) {
  return Patches::from_slots(array.data<ALPRD>().patches_data, array.len(), array.slots(), kRdPatchIndicesSlot,
                             kRdPatchValuesSlot, kRdPatchChunkOffsetsSlot);
}

ALPRDParts ALPRDArray::into_parts(const ArrayRef& array) {
  const ALPRDData& data = array.data<ALPRD>();
  return ALPRDParts{left_parts(array), right_parts(array), data.left_parts_dictionary, data.right_bit_width,
                    patches(array)};
}

TarnelResult<void> ALPRD::validate(const Data& data, const DType& dtype, uint64_t len,
                                   std::span<const ArrayRef> slots) {
  // Comes first because the checks below index the slots by constant.
  if (slots.size() != kSlotNames.size()) {
    return TarnelError::other(fmt::format("ALPRDArray expects 5 slots, got {}", slots.size()));
  }
  const ArrayRef& left = slots[kLeftPartsSlot];
  const ArrayRef& right = slots[kRightPartsSlot];
  if (!left || !right) return TarnelError::other("ALPRDArray needs its left and right parts");
  const bool has_indices = static_cast<bool>(slots[kRdPatchIndicesSlot]);
  // Metadata, indices and values are present together or not at all. The chunk offsets are left
  // out of the test, so that slot may be empty even when there are patches.
  if (data.patches_data.has_value() != has_indices || has_indices != static_cast<bool>(slots[kRdPatchValuesSlot])) {
    return TarnelError::other("ALP-RD patches_data must be set exactly when the patch slots are");
  }
  if (!dtype.is_primitive() || !ptype_is_float(dtype.as_ptype())) {
    return TarnelError::other(fmt::format("ALPRDArray given invalid DType ({})", dtype));
  }
  if (left.len() != len) return TarnelError::other(fmt::format("left_parts len {} != outer len {}", left.len(), len));
  if (right.len() != len) return TarnelError::other(fmt::format("right_parts len {} != outer len {}", right.len(), len));
  if (!left.dtype().is_unsigned_int()) return TarnelError::other("left_parts dtype must be uint");
  // Nulls live in the left parts alone and validity() answers from them, so their nullability has
  // to be the array's.
  if (left.dtype().nullability() != dtype.nullability()) {
    return TarnelError::other(fmt::format("ALPRDArray dtype nullability ({}) must match left_parts dtype nullability ({})",
                                          dtype, left.dtype()));
  }
  if (dtype.as_ptype() != PType::F32 && dtype.as_ptype() != PType::F64) {
    return TarnelError::other(fmt::format("Expected f32 or f64 dtype, got {}", to_debug_string(dtype)));
  }
  // The right parts use the unsigned integer as wide as the float and carry no nulls: u32 for f32,
  // u64 for f64.
  const DType expected_right =
      DType::primitive(dtype.as_ptype() == PType::F32 ? PType::U32 : PType::U64, Nullability::NonNullable);
  if (right.dtype() != expected_right) {
    return TarnelError::other(fmt::format("right_parts dtype {} does not match expected {}", right.dtype(), expected_right));
  }
  // What decoding relies on: a shift inside the float's width, and a
  // dictionary that the codes can index.
  if (data.right_bit_width >= float_width(dtype.as_ptype())) {
    // For f64 a width of 63 passes and 64 is refused, since shifting a 64-bit integer by 64 is
    // undefined in C++.
    return TarnelError::other(fmt::format("right_bit_width {} must be below {}", data.right_bit_width,
                                          float_width(dtype.as_ptype())));
  }
  // The comparison kernel keeps one answer per entry in an array of kMaxDictSize and masks codes
  // to that range, so a larger dictionary would not fit it.
  if (data.left_parts_dictionary.len() > kMaxDictSize) {
    return TarnelError::other(
        fmt::format("left_parts_dictionary holds {} entries, at most {}", data.left_parts_dictionary.len(), kMaxDictSize));
  }
  // An array without rows may have an empty dictionary, as no code is ever looked up.
  if (len > 0 && data.left_parts_dictionary.is_empty()) {
    return TarnelError::other("left_parts_dictionary must not be empty");
  }
  if (data.patches_data) {
    const ArraySlots view(slots.begin(), slots.end());
    const std::optional<Patches> patches = Patches::from_slots(data.patches_data, len, view, kRdPatchIndicesSlot,
                                                               kRdPatchValuesSlot, kRdPatchChunkOffsetsSlot);
    if (patches->array_len() != len) {
      return TarnelError::other(fmt::format("patches array_len {} != outer len {}", patches->array_len(), len));
    }
    // Patch values replace the dictionary's output, not the code, yet they share the integer type
    // of the codes. They are non-nullable even when the codes are nullable.
    const DType left_nonnull = left.dtype().as_nonnullable();
    if (patches->dtype() != left_nonnull) {
      return TarnelError::other(
          fmt::format("patches dtype {} must be the non-nullable left_parts dtype {}", patches->dtype(), left_nonnull));
    }
    const DType& index_type = patches->indices().dtype();
    if (!index_type.is_unsigned_int() || index_type.is_nullable() ||
        patches->indices().len() != patches->values().len()) {
      return TarnelError::other("ALP-RD patch indices must be non-nullable unsigned integers, one per value");
    }
  }
  // The codes themselves are not compared with the dictionary's length here, as that would mean
  // reading every row. scalar_at and the comparison kernel check them when they read them.
  return ok();
}

TarnelResult<Validity> ALPRD::validity(const Data&, const ArrayRef& array) {
  return ALPRDArray::left_parts(array).validity();
}

TarnelResult<Scalar> ALPRD::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  uint64_t left = 0;
  // Kept apart from left because 0 is a legitimate patched left part and cannot mean "no patch".
  bool patched = false;
  if (const std::optional<Patches> patches = ALPRDArray::patches(array)) {
    TN_ASSIGN_OR_RETURN(std::optional<Scalar> value, patches->get_patched(index, ctx));
    if (value) {
      const std::optional<PValue> part = value->as_primitive().pvalue();
      if (!part) return TarnelError::other("ALP-RD patched values must be non-null");
      TN_ASSIGN_OR_RETURN(left, part->cast<uint64_t>());
      patched = true;
    }
  }
  // The code under a patch is never read, so it may be null or lie outside the dictionary without
  // causing an error.
  if (!patched) {
    TN_ASSIGN_OR_RETURN(uint64_t code, unsigned_at(ALPRDArray::left_parts(array), index, ctx, "left code"));
    if (code >= data.left_parts_dictionary.len()) {
      return TarnelError::other(
          fmt::format("ALP-RD left code {} outside the dictionary of {}", code, data.left_parts_dictionary.len()));
    }
    left = data.left_parts_dictionary[code];
  }
  TN_ASSIGN_OR_RETURN(uint64_t right, unsigned_at(ALPRDArray::right_parts(array), index, ctx, "right part"));
  const Nullability n = array.dtype().nullability();
  if (array.dtype().as_ptype() == PType::F32) {
    // With right_bit_width 20, left 0x3F8 and right 0xCCCCD join to 0x3F800000 | 0xCCCCD =
    // 0x3F8CCCCD, the f32 nearest 1.1. The OR adds the right part unmasked, so any bit at or above
    // the split would alter the left part.
    const uint32_t bits = (static_cast<uint32_t>(left) << data.right_bit_width) | static_cast<uint32_t>(right);
    return Scalar::primitive(PValue(std::bit_cast<float>(bits)), PType::F32, n);
  }
  // left is already 64 bits wide, so no cast is needed before the shift: at width 52, left 0x3FF
  // and right 0 give 1.0.
  const uint64_t bits = (left << data.right_bit_width) | right;
  return Scalar::primitive(PValue(std::bit_cast<double>(bits)), PType::F64, n);
}

std::string ALPRD::slot_name(const Data&, size_t slot) {
  if (slot >= kSlotNames.size()) {
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", kSlotNames.size(), slot));
  }
  return std::string(kSlotNames[slot]);
}

void ALPRD::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("right_bit_width: {}", data.right_bit_width);
  if (data.patches_data) out += fmt::format(", patch_offset: {}", data.patches_data->offset);
}

void ALPRD::hash(const Data& data, Hasher& h, EqPrecision precision) {
  const Buffer<uint16_t>& dict = data.left_parts_dictionary;
  if (precision == EqPrecision::Value) {
    h.write_u64(dict.len());
    h.write_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(dict.data()), dict.nbytes()));
  } else {
    // Outside Value precision the buffer's address stands for its contents, so equal dictionaries
    // in different buffers count as different. eq makes the same choice, and the two must change
    // together to keep equal data hashing alike.
    h.write_u64(reinterpret_cast<uintptr_t>(dict.data()));
    h.write_u64(dict.len());
  }
  h.write_u8(data.right_bit_width);
  hash_patches_data(data.patches_data, h);
}

bool ALPRD::eq(const Data& a, const Data& b, EqPrecision precision) {
  const Buffer<uint16_t>& x = a.left_parts_dictionary;
  const Buffer<uint16_t>& y = b.left_parts_dictionary;
  // Lengths are compared first so that memcmp never reads past the shorter buffer, and the empty
  // case skips it because its pointers may be null. Comparing bytes is exact here, as uint16_t has
  // no padding.
  const bool same_dict = precision == EqPrecision::Value
                             ? x.len() == y.len() && (x.is_empty() || std::memcmp(x.data(), y.data(), x.nbytes()) == 0)
                             : x.data() == y.data() && x.len() == y.len();
  // Only the patches' metadata is compared, whatever the precision. The patch arrays are in the
  // slots, which this function does not receive.
  return same_dict && a.right_bit_width == b.right_bit_width && a.patches_data == b.patches_data;
}

}  // namespace tarnel::alp

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::alp::ALPRD>;

// The ALP array: its logical type from the encoded child, construction with
// and without checks, the invariants, and the record's text, hash and
// equality.
#include "tarnel/alp/alp.hpp"

#include <fmt/format.h>

#include <tarnel/array/validity/validity.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/alp/alp_math.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::alp {

namespace {

// Indexed by slot number. The size of this table is also the slot count that validate demands, so
// names and slot constants must change together.
constexpr std::array<std::string_view, 4> kSlotNames = {"encoded", "patch_indices", "patch_values",
                                                        "patch_chunk_offsets"};

// The encoded child goes in first and the patch children after it. append_to_slots is called even
// when there are no patches, because validate wants four slots either way, with null entries for
// absent children.
ArraySlots make_slots(ArrayRef encoded, const std::optional<Patches>& patches) {
  ArraySlots slots;
  slots.push_back(std::move(encoded));
  Patches::append_to_slots(patches, slots);
  return slots;
}

// Patches are stored in two halves: their child arrays go into the slots, while the offsets stay
// here. ALPArray::patches joins the halves again, so both must be built from the same value.
ALPData make_data(Exponents exponents, const std::optional<Patches>& patches) {
  return ALPData{patches ? std::optional<PatchesData>(patches->to_data()) : std::nullopt, exponents};
}

// A presence flag goes ahead of each optional part, so that an absent value and a zero hash
// differently. No patches writes 0; patches at offset 0 without a chunk offset write 1, 0, 0; with
// a chunk offset of 0 they write 1, 0, 1, 0.
void hash_patches_data(const std::optional<PatchesData>& data, Hasher& h) {
  h.write_u64(data ? 1 : 0);
  if (!data) return;
  h.write_u64(data->offset);
  h.write_u64(data->offset_within_chunk ? 1 : 0);
  if (data->offset_within_chunk) h.write_u64(*data->offset_within_chunk);
}

}  // namespace

void Exponents::fmt_debug(DebugWriter& w) const {
  w.record("Exponents").field("e", static_cast<uint64_t>(e)).field("f", static_cast<uint64_t>(f)).finish();
}

void ALPData::fmt_debug(DebugWriter& w) const {
  w.record("ALPData")
      .field("patches_data", patches_data)
      .field("exponents", exponents)
      .finish();
}

Id ALP::id() {
  // constinit fixes the cell's initial state at compile time, so a call made during another
  // static's initialization still finds it ready.
  static constinit IdCell cell{"tarnel.alp"};
  return Id::intern_static(cell);
}

// Only signed 32-bit and 64-bit integers map to a float type, and nullability carries over: a
// nullable I32 child gives a nullable F32 array. validate derives the type again through this
// function and compares it with the stored one.
TarnelResult<DType> ALPArray::dtype_from_encoded(const DType& encoded) {
  if (encoded.is_primitive()) {
    if (encoded.as_ptype() == PType::I32) return DType::primitive(PType::F32, encoded.nullability());
    if (encoded.as_ptype() == PType::I64) return DType::primitive(PType::F64, encoded.nullability());
  }
  return TarnelError::other(fmt::format("ALP encoded ints have invalid DType {}", encoded));
}

// Has no error to return, so the caller must pass parts that already meet the rules in
// ALP::validate. alp_encode ends here.
ArrayRef ALPArray::make(ArrayRef encoded, Exponents exponents, std::optional<Patches> patches) {
  DType dtype = tarnel_expect(dtype_from_encoded(encoded.dtype()), "ALP encoded dtype");
  // Read before encoded is moved into the slots.
  const uint64_t len = encoded.len();
  ALPData data = make_data(exponents, patches);
  return into_array(
      ArrayParts<ALP>{std::move(data), std::move(dtype), len, make_slots(std::move(encoded), patches), std::nullopt});
}

// Builds the same parts as make, but hands a bad encoded type or a failure of try_from_parts back
// to the caller.
TarnelResult<ArrayRef> ALPArray::try_new(ArrayRef encoded, Exponents exponents, std::optional<Patches> patches) {
  TN_ASSIGN_OR_RETURN(DType dtype, dtype_from_encoded(encoded.dtype()));
  const uint64_t len = encoded.len();
  ALPData data = make_data(exponents, patches);
  return try_from_parts(
      ArrayParts<ALP>{std::move(data), std::move(dtype), len, make_slots(std::move(encoded), patches), std::nullopt});
}

// The reference points into the array's own slots and must not outlive them. An empty slot list is
// tested first, since indexing it would be undefined.
const ArrayRef& ALPArray::encoded(const ArrayRef& array) {
  const ArraySlots& slots = array.slots();
  if (slots.empty() || !slots[kEncodedSlot]) tarnel_stop("ALPSlots encoded slot");
  return slots[kEncodedSlot];
}

std::optional<Patches> ALPArray::patches(const ArrayRef& array) {
  return Patches::from_slots(array.data<ALP>().patches_data, array.len(), array.slots(), kPatchIndicesSlot,
                             kPatchValuesSlot, kPatchChunkOffsetsSlot);
}

ALPParts ALPArray::into_parts(const ArrayRef& array) {
  return ALPParts{encoded(array), exponents(array), patches(array)};
}

// Looks at types, lengths and exponents without reading the children's values; fix_up_patches, for
// one, tests each patch index against the rows itself.
TarnelResult<void> ALP::validate(const Data& data, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  // Must come first, as the lines below index the slots by constant.
  if (slots.size() != kSlotNames.size()) {
    return TarnelError::other(fmt::format("ALPArray expects 4 slots, got {}", slots.size()));
  }
  const ArrayRef& encoded = slots[kEncodedSlot];
  if (!encoded) return TarnelError::other("ALPArray has no encoded child");
  const bool has_indices = static_cast<bool>(slots[kPatchIndicesSlot]);
  const bool has_values = static_cast<bool>(slots[kPatchValuesSlot]);
  // Offsets, indices and values are present together or absent together. Indices without values
  // fail the second test; both children without offsets fail the first.
  if (data.patches_data.has_value() != has_indices || has_indices != has_values) {
    return TarnelError::other("ALP patches_data must be set exactly when the patch slots are");
  }
  // Chunk offsets are optional for an array with patches, but mean nothing without them.
  if (!data.patches_data && slots[kPatchChunkOffsetsSlot]) {
    return TarnelError::other("ALP patch chunk offsets without patches");
  }
  TN_ASSIGN_OR_RETURN(DType derived, ALPArray::dtype_from_encoded(encoded.dtype()));
  // The limit follows the decoded type and is inclusive. Comparison uses e and f directly as
  // indices into the power tables, so a larger value would read past them.
  const uint8_t bound =
      derived.as_ptype() == PType::F32 ? AlpFloat<float>::kMaxExponent : AlpFloat<double>::kMaxExponent;
  if (data.exponents.e > bound) return TarnelError::other(fmt::format("e out of bounds: {}", data.exponents.e));
  if (data.exponents.f > bound) return TarnelError::other(fmt::format("f out of bounds: {}", data.exponents.f));
  if (data.patches_data) {
    // from_slots takes an ArraySlots, so the handles in the span are gathered into one.
    ArraySlots view;
    for (const ArrayRef& slot : slots) view.push_back(slot);
    const std::optional<Patches> patches = Patches::from_slots(data.patches_data, len, view, kPatchIndicesSlot,
                                                               kPatchValuesSlot, kPatchChunkOffsetsSlot);
    if (patches->array_len() != encoded.len()) {
      return TarnelError::other(
          fmt::format("patches array_len != encoded len: {} != {}", patches->array_len(), encoded.len()));
    }
    // Patch values carry the encoded child's nullability even if none of them is null: a nullable
    // I64 child needs nullable F64 values.
    const DType expected = DType::primitive(derived.as_ptype(), encoded.dtype().nullability());
    if (patches->dtype() != expected) {
      return TarnelError::other(fmt::format("Expected patches type {}, actual {}", expected, patches->dtype()));
    }
    const DType& index_type = patches->indices().dtype();
    if (!index_type.is_unsigned_int() || index_type.is_nullable()) {
      return TarnelError::other(
          fmt::format("Patch indices must be non-nullable unsigned integers, got {}", index_type));
    }
    // An index and its value are paired by position.
    if (patches->indices().len() != patches->values().len()) {
      return TarnelError::other("Patch indices and values must have the same length");
    }
    if (const std::optional<ArrayRef>& chunks = patches->chunk_offsets()) {
      if (!chunks->dtype().is_unsigned_int() || chunks->dtype().is_nullable()) {
        return TarnelError::other(
            fmt::format("Patch chunk offsets must be non-nullable unsigned integers, got {}", chunks->dtype()));
      }
    }
  }
  if (encoded.len() != len) return TarnelError::other(fmt::format("ALP encoded len {} != outer len {}", encoded.len(), len));
  // Nullability counts here too: a non-nullable F64 array over a nullable I64 child is refused.
  if (derived != dtype) {
    return TarnelError::other(fmt::format("ALP dtype {} does not match encoded logical dtype {}", dtype, derived));
  }
  return ok();
}

// Nulls live in the encoded child alone. Patches replace values and never change which rows are
// null.
TarnelResult<Validity> ALP::validity(const Data&, const ArrayRef& array) {
  return ALPArray::encoded(array).validity();
}

std::string ALP::slot_name(const Data&, size_t slot) {
  if (slot >= kSlotNames.size()) {
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", kSlotNames.size(), slot));
  }
  return std::string(kSlotNames[slot]);
}

void ALP::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("exponents: e: {}, f: {}", data.exponents.e, data.exponents.f);
  if (data.patches_data) out += fmt::format(", patch_offset: {}", data.patches_data->offset);
}

// Covers only the fields that eq compares, so equal data hashes equally; a field added here must
// be added there. The precision is unused because exponents and offsets are compared exactly.
void ALP::hash(const Data& data, Hasher& h, EqPrecision) {
  h.write_u8(data.exponents.e);
  h.write_u8(data.exponents.f);
  hash_patches_data(data.patches_data, h);
}

bool ALP::eq(const Data& a, const Data& b, EqPrecision) {
  return a.exponents == b.exponents && a.patches_data == b.patches_data;
}

}  // namespace tarnel::alp

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::alp::ALP>;

// Construction of patches: the validating constructor, the rebuild from an
// encoding's slots, the serialized description and `map_values`.
#include "tarnel/array/patches/patches.hpp"

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

void PatchesData::fmt_debug(DebugWriter& w) const {
  w.record("PatchesData").field("offset", offset).field("offset_within_chunk", offset_within_chunk).finish();
}

namespace {

// The field numbers are the stored format, so changing one makes existing data unreadable. The
// optional fields keep "absent" apart from 0, which matters for offset_within_chunk: try_new sets
// it to 0 with chunk offsets and leaves it unset without them.
constexpr auto kPatchesMetadata = proto::message_schema<PatchesMetadata>(
    "PatchesMetadata", proto::implicit_field<proto::codec::Uint64>(1, "len", &PatchesMetadata::len),
    proto::implicit_field<proto::codec::Uint64>(2, "offset", &PatchesMetadata::offset),
    proto::implicit_field<proto::codec::Enum>(3, "indices_ptype", &PatchesMetadata::indices_ptype),
    proto::optional_field<proto::codec::Uint64>(4, "chunk_offsets_len", &PatchesMetadata::chunk_offsets_len),
    proto::optional_field<proto::codec::Enum>(5, "chunk_offsets_ptype", &PatchesMetadata::chunk_offsets_ptype),
    proto::optional_field<proto::codec::Uint64>(6, "offset_within_chunk", &PatchesMetadata::offset_within_chunk));

// Plain integer indices in host memory are checked whole: patches come from
// files, and every later operation relies on sorted indices inside the array.
// Other encodings are checked where the patches are applied.
// The last index less the offset (wrapping, so that a last index below the
// offset is refused too) must name a row.
TarnelResult<void> check_last_index(uint64_t last, uint64_t offset, uint64_t array_len) {
  // With offset 100 and 50 rows, 149 gives 49 and passes, 150 gives 50 and fails, and 99 wraps to
  // a huge number and fails. An array_len of 0 fails for every index.
  if (last - offset >= array_len) {
    return TarnelError::other(
        fmt::format("Patch indices {}, offset {} are longer than the array length {}", last, offset, array_len));
  }
  return ok();
}

// The three checks together put every index in offset .. offset + array_len - 1 without repeats.
// The span must not be empty, because back and front are read at once; the callers refuse empty
// indices first.
template <class T>
TarnelResult<void> check_host_indices(std::span<const T> at, uint64_t offset, uint64_t array_len) {
  TN_TRY(check_last_index(at.back(), offset, array_len));
  if (at.front() < offset) {
    return TarnelError::other(fmt::format("Patch index {} lies below the offset {}", at.front(), offset));
  }
  // Equal neighbours are refused as well, so a row has at most one patch: 3, 5, 5 fails at i = 2.
  for (size_t i = 1; i < at.size(); ++i) {
    if (at[i] <= at[i - 1]) {
      return TarnelError::other(
          fmt::format("Patch indices must be strictly increasing, got {} after {}", at[i], at[i - 1]));
    }
  }
  return ok();
}

// Entry j of the chunk offsets, less entry 0 and less the patches of the
// first chunk cut off before the held ones, must be the number of held
// patches below chunk c(0) + j, and there is one entry per chunk the rows
// touch: then the search within a chunk finds what a search of all finds.
template <class T, class C>
TarnelResult<void> check_chunk_offsets(std::span<const T> at, std::span<const C> entries, uint64_t offset,
                                       uint64_t array_len, uint64_t within) {
  // Chunks are counted in stored indices, not in rows, so a range starting at the last index of
  // chunk 0 with two rows touches chunks 0 and 1 and needs two entries. The subtraction of 1
  // relies on array_len being above 0, which check_last_index has already ensured.
  const uint64_t first_chunk = offset / Patches::kChunkLen;
  const uint64_t chunks = (offset + array_len - 1) / Patches::kChunkLen - first_chunk + 1;
  if (entries.size() != chunks) {
    return TarnelError::other(
        fmt::format("Patch chunk offsets hold {} entries, the rows touch {} chunks", entries.size(), chunks));
  }
  size_t below = 0;  // held patches below the chunk of entry j
  // The indices are sorted and chunk_start grows with j, so below only moves forward and the whole
  // check is one pass over both lists.
  for (size_t j = 0; j < entries.size(); ++j) {
    const uint64_t chunk_start = (first_chunk + j) * Patches::kChunkLen;
    while (below < at.size() && uint64_t{at[below]} < chunk_start) ++below;
    // Entries must not decrease. If one is below entry 0 the next subtraction wraps, but ordered
    // is then false and the entry is refused whatever start comes out.
    const bool ordered = entries[j] >= entries[0] && (j == 0 || entries[j] >= entries[j - 1]);
    const uint64_t relative = uint64_t{entries[j]} - uint64_t{entries[0]};
    // Entries 10, 14, 20 with within 3 give relative 0, 4, 10 and start 0, 1, 7. The first chunk
    // had 4 patches of which 3 were cut off, so one held patch must lie below the second chunk and
    // seven below the third.
    const uint64_t start = relative > within ? relative - within : 0;
    if (!ordered || start != below) {
      return TarnelError::other(fmt::format("Patch chunk offset {} of chunk {} does not point at its patches",
                                            uint64_t{entries[j]}, first_chunk + j));
    }
  }
  return ok();
}

// Slot positions are the encoding's own constants: one past the list is a bug.
const ArrayRef& slot_at(const ArraySlots& slots, size_t index) {
  if (index >= slots.size()) {
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", slots.size(), index));
  }
  return slots[index];
}

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(PatchesMetadata, kPatchesMetadata)

TarnelResult<DType> PatchesMetadata::indices_dtype(int32_t code) {
  // The range test has to precede the cast, so that a number read from metadata becomes a PType
  // only when it is in 0 to 10. Signed and floating types are then refused, and the result is
  // non-nullable, as check_shape demands of indices.
  if (code < 0 || code > 10) {
    // The second part is the protocol-buffer runtime's own text.
    return TarnelError::other(fmt::format("invalid i32 value {} for PType: unknown enumeration value {}", code, code));
  }
  const auto ptype = static_cast<PType>(code);
  if (!ptype_is_unsigned_int(ptype)) return TarnelError::other("Patch indices must be unsigned integers");
  return DType::primitive(ptype, Nullability::NonNullable);
}

namespace {

// What `try_new` checks without reading an index.
TarnelResult<void> check_shape(uint64_t array_len, const ArrayRef& indices, const ArrayRef& values,
                               const std::optional<ArrayRef>& chunk_offsets) {
  // Index k and value k form one patch, so a difference in length would leave a patch without its
  // other half.
  if (indices.len() != values.len()) return TarnelError::other("Patch indices and values must have the same length");
  if (!indices.dtype().is_unsigned_int() || indices.dtype().is_nullable()) {
    return TarnelError::other(
        fmt::format("Patch indices must be non-nullable unsigned integers, got {}", to_debug_string(indices.dtype())));
  }
  // Equal lengths pass, since every row may have its own patch. More patches than rows could not
  // be strictly increasing and in range.
  if (array_len < indices.len()) return TarnelError::other("Patch indices must be shorter than the array length");
  // Later code reads the first and last index without asking, including scalar_at(len - 1) in
  // try_new, which would wrap for an empty array.
  if (indices.is_empty()) return TarnelError::other("Patch indices must not be empty");
  if (chunk_offsets && (!chunk_offsets->dtype().is_unsigned_int() || chunk_offsets->dtype().is_nullable())) {
    return TarnelError::other(fmt::format("Patch chunk offsets must be non-nullable unsigned integers, got {}",
                                          to_debug_string(chunk_offsets->dtype())));
  }
  return ok();
}

}  // namespace

// How much is checked depends on the form of the indices. Plain host indices are checked whole,
// other host encodings by their last index only, and anything else by shape and type alone. The
// entries of chunk_offsets are not compared with the indices here; try_from_node does that.
TarnelResult<Patches> Patches::try_new(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                       std::optional<ArrayRef> chunk_offsets) {
  TN_TRY(check_shape(array_len, indices, values, chunk_offsets));
  if (const std::optional<PrimitiveArray> plain = PrimitiveArray::from_array(indices); plain && indices.is_host()) {
    TN_TRY(match_each_unsigned_integer_ptype(plain->ptype(), [&]<class T>() {
      return check_host_indices<T>(plain->as_slice<T>(), offset, array_len);
    }));
  } else if (indices.is_host() && values.is_host()) {
    // Indices of another encoding: the last one is read as a value.
    ExecutionCtx ctx(array_library_session());
    TN_ASSIGN_OR_RETURN(Scalar last, indices.scalar_at(indices.len() - 1, ctx));
    const TarnelResult<size_t> number = last.try_into_usize();
    if (!number.ok()) return TarnelError::other("indices must be a number");
    TN_TRY(check_last_index(*number, offset, array_len));
  }
  // The held patches are taken to start at the first chunk's first patch, so nothing is cut off
  // and within is 0. It stays unset when there are no chunk offsets.
  std::optional<uint64_t> within;
  if (chunk_offsets) within = 0;
  return from_parts_unchecked(array_len, offset, std::move(indices), std::move(values), std::move(chunk_offsets),
                              within);
}

// The indices are read once, by the node checks, whatever their form.
TarnelResult<Patches> Patches::try_from_node(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                             std::optional<ArrayRef> chunk_offsets,
                                             std::optional<uint64_t> offset_within_chunk, ExecutionCtx& ctx) {
  // The shape is checked first because it costs no decoding, while check_node_indices has to turn
  // the indices into a primitive array.
  TN_TRY(check_shape(array_len, indices, values, chunk_offsets));
  TN_TRY(check_node_indices(array_len, offset, indices, chunk_offsets, offset_within_chunk, ctx));
  std::optional<uint64_t> within;
  // A missing offset counts as 0, the same reading check_node_indices uses. An offset given
  // without chunk offsets is dropped, so the two are held together or not at all.
  if (chunk_offsets) within = offset_within_chunk.value_or(0);
  return from_parts_unchecked(array_len, offset, std::move(indices), std::move(values), std::move(chunk_offsets),
                              within);
}

TarnelResult<void> Patches::check_node_indices(uint64_t array_len, uint64_t offset, const ArrayRef& indices,
                                               const std::optional<ArrayRef>& chunk_offsets,
                                               std::optional<uint64_t> offset_within_chunk, ExecutionCtx& ctx) {
  // Repeated from check_shape because this method can also be called by itself, and
  // check_host_indices needs at least one index.
  if (indices.is_empty()) return TarnelError::other("Patch indices must not be empty");
  // Every search and expansion trusts the order.
  TN_ASSIGN_OR_RETURN(PrimitiveArray plain, to_primitive(indices, ctx));
  if (!ptype_is_unsigned_int(plain.ptype())) {
    return TarnelError::other(
        fmt::format("Patch indices must be non-nullable unsigned integers, got {}", to_debug_string(indices.dtype())));
  }
  // This has to run before the chunk offsets are looked at: counting the patches below each chunk
  // is only right for sorted indices inside the rows.
  TN_TRY(match_each_unsigned_integer_ptype(plain.ptype(), [&]<class T>() {
    return check_host_indices<T>(plain.as_slice<T>(), offset, array_len);
  }));
  if (!chunk_offsets) return ok();
  TN_ASSIGN_OR_RETURN(PrimitiveArray entries, to_primitive(*chunk_offsets, ctx));
  if (!ptype_is_unsigned_int(entries.ptype())) {
    return TarnelError::other(fmt::format("Patch chunk offsets must be non-nullable unsigned integers, got {}",
                                          to_debug_string(chunk_offsets->dtype())));
  }
  // Indices and chunk offsets may have different unsigned widths, so each gets its own dispatch.
  return match_each_unsigned_integer_ptype(plain.ptype(), [&]<class T>() {
    return match_each_unsigned_integer_ptype(entries.ptype(), [&]<class C>() {
      return check_chunk_offsets<T, C>(plain.as_slice<T>(), entries.as_slice<C>(), offset, array_len,
                                       offset_within_chunk.value_or(0));
    });
  });
}

// Nothing is verified, so the caller answers for equal lengths, sorted indices in range and
// matching chunk offsets. try_new and try_from_node come here after their checks, from_slots
// without any.
Patches Patches::from_parts_unchecked(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                      std::optional<ArrayRef> chunk_offsets,
                                      std::optional<uint64_t> offset_within_chunk) {
  Patches out;
  out.array_len_ = array_len;
  out.offset_ = offset;
  out.indices_ = std::move(indices);
  out.values_ = std::move(values);
  out.chunk_offsets_ = std::move(chunk_offsets);
  out.offset_within_chunk_ = offset_within_chunk;
  return out;
}

std::optional<Patches> Patches::from_slots(const std::optional<PatchesData>& data, uint64_t array_len,
                                           const ArraySlots& slots, size_t indices_slot, size_t values_slot,
                                           size_t chunk_offsets_slot) {
  // The data decides whether there are patches: without it the result is empty and the slots are
  // not even looked at.
  if (!data) return std::nullopt;
  const ArrayRef& indices = slot_at(slots, indices_slot);
  // Data without indices or values is a broken encoding and not bad input, so it stops the program
  // where other methods return an error. Only the chunk offsets slot may be empty.
  if (!indices) tarnel_expect_failed("patches_data is set but patch_indices slot is missing");
  const ArrayRef& values = slot_at(slots, values_slot);
  if (!values) tarnel_expect_failed("patches_data is set but patch_values slot is missing");
  const ArrayRef& chunks = slot_at(slots, chunk_offsets_slot);
  std::optional<ArrayRef> chunk_offsets;
  if (chunks) chunk_offsets = chunks;
  return from_parts_unchecked(array_len, data->offset, indices, values, std::move(chunk_offsets),
                              data->offset_within_chunk);
}

TarnelResult<PatchesMetadata> Patches::to_metadata(uint64_t array_len, const DType& dtype) const {
  if (array_len < num_patches()) {
    return TarnelError::other(
        fmt::format("Patch indices {} are longer than the array length {}", num_patches(), array_len));
  }
  // Only the type of the array is known when the values are read back, so they must have exactly
  // that type; the metadata has no field for another one.
  if (!(values_.dtype() == dtype)) {
    return TarnelError::other(
        fmt::format("Patch values dtype {} does not match array dtype {}", values_.dtype(), dtype));
  }
  PatchesMetadata out;
  out.len = num_patches();
  out.offset = offset_;
  // This is the code that PatchesMetadata::indices_dtype turns back into a type.
  out.indices_ptype = ptype_code(indices_.dtype().as_ptype());
  // Length and type are set together or both left unset, so a reader can tell from either whether
  // chunk offsets exist.
  if (chunk_offsets_) {
    out.chunk_offsets_len = chunk_offsets_->len();
    out.chunk_offsets_ptype = ptype_code(chunk_offsets_->dtype().as_ptype());
  }
  out.offset_within_chunk = offset_within_chunk_;
  return out;
}

// f gets the values of all patches at once and may change their type, but not their number,
// because values are tied to indices by position. The result is a copy with the same indices,
// offset and chunk offsets; this object stays as it was, also when f fails.
TarnelResult<Patches> Patches::map_values(const std::function<TarnelResult<ArrayRef>(const ArrayRef&)>& f) const {
  TN_ASSIGN_OR_RETURN(ArrayRef mapped, f(values_));
  if (mapped.len() != values_.len()) {
    return TarnelError::other(fmt::format("map_values must preserve length: expected {} received {}",
                                          values_.len(), mapped.len()));
  }
  Patches out = *this;
  out.values_ = std::move(mapped);
  return out;
}

}  // namespace tarnel

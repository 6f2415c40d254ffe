// The sparse array: its constructors with their checks, the rebuild of its
// patches from the slots, validity, value access, buffers and the record's
// text, hash and equality.
#include "tarnel/sparse/sparse.hpp"

#include <fmt/format.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/serde/proto.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/proto/encode.hpp>
#include <tarnel/utils/debug.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

namespace tarnel {

namespace {

// Positions of the patch arrays among the slots. `slots_of` relies on `Patches::append_to_slots`
// writing them in this order, and `validate` and `sparse_patches` read them back by these numbers,
// so the two sides must change together.
constexpr size_t kIndicesSlot = 0;
constexpr size_t kValuesSlot = 1;
constexpr size_t kChunkOffsetsSlot = 2;

ArraySlots slots_of(const Patches& patches) {
  ArraySlots slots;
  Patches::append_to_slots(patches, slots);
  return slots;
}

// The array takes its dtype from the fill value and its length from the record. Both are read
// before `data` is moved from, since the braced list is evaluated left to right and
// `std::move(data)` comes first in it.
ArrayRef wrap(const Patches& patches, SparseData data) {
  DType dtype = data.fill_value.dtype();
  const uint64_t len = data.array_len;
  return tarnel::into_array(ArrayParts<Sparse>{std::move(data), std::move(dtype), len, slots_of(patches), std::nullopt});
}

}  // namespace

// The record keeps only the length, the patch metadata and the fill value; the index and value
// arrays travel separately as slots, so a caller still needs `patches` after this call.
TarnelResult<SparseData> SparseData::try_new(const Patches& patches, Scalar fill_value) {
  if (!(patches.values().dtype() == fill_value.dtype())) {
    return TarnelError::other(fmt::format("patch values dtype {} must match fill dtype {}", patches.values().dtype(),
                                          fill_value.dtype()));
  }
  return SparseData{patches.array_len(), patches.to_data(), std::move(fill_value)};
}

void SparseData::fmt_debug(DebugWriter& w) const {
  w.record("SparseData")
      .field("array_len", array_len)
      .field("patches_data", patches_data)
      .field("fill_value", fill_value)
      .finish();
}

Id Sparse::id() {
  static constinit IdCell cell{"tarnel.sparse"};
  return Id::intern_static(cell);
}

// ---- Construction ------------------------------------------------------------------

TarnelResult<ArrayRef> SparseArray::try_new(ArrayRef indices, ArrayRef values, uint64_t len, Scalar fill_value) {
  // Checked before `values` is moved into the patches, while its dtype can still be read for the
  // message.
  if (!(values.dtype() == fill_value.dtype())) {
    return TarnelError::other(fmt::format("sparse values dtype {} must match fill value dtype {}", values.dtype(),
                                          fill_value.dtype()));
  }
  // Offset 0 means the indices are plain row positions of the new array: index 3 patches row 3.
  TN_ASSIGN_OR_RETURN(Patches patches, Patches::try_new(len, 0, std::move(indices), std::move(values)));
  TN_ASSIGN_OR_RETURN(SparseData data, SparseData::try_new(patches, std::move(fill_value)));
  return wrap(patches, std::move(data));
}

TarnelResult<ArrayRef> SparseArray::try_new_from_patches(const Patches& patches, Scalar fill_value) {
  TN_ASSIGN_OR_RETURN(SparseData data, SparseData::try_new(patches, std::move(fill_value)));
  return wrap(patches, std::move(data));
}

// Skips the dtype comparison of `try_new_from_patches`. The caller must pass patch values of the
// fill value's dtype, because `wrap` declares the array with the fill's dtype whatever the patches
// hold.
ArrayRef SparseArray::from_patches_unchecked(const Patches& patches, Scalar fill_value) {
  return wrap(patches, SparseData{patches.array_len(), patches.to_data(), std::move(fill_value)});
}

// Holds the fill value, the patch length and the patch values each against the array's declared
// dtype and length. Passing all three also means that the fill and the patch values agree with
// each other.
TarnelResult<void> SparseArray::validate(const Patches& patches, const Scalar& fill_value, const DType& dtype,
                                         uint64_t len) {
  if (!(fill_value.dtype() == dtype)) {
    return TarnelError::other(
        fmt::format("fill value dtype {} does not match array dtype {}", fill_value.dtype(), dtype));
  }
  if (patches.array_len() != len) {
    return TarnelError::other(
        fmt::format("patches length {} does not match array length {}", patches.array_len(), len));
  }
  if (!(patches.values().dtype() == dtype)) {
    return TarnelError::other(
        fmt::format("patch values dtype {} does not match array dtype {}", patches.values().dtype(), dtype));
  }
  return ok();
}

TarnelResult<void> Sparse::validate(const Data& data, const DType& dtype, uint64_t len,
                                    std::span<const ArrayRef> slots) {
  // The count comes first so that the indexing below stays in range. A wrong count is a returned
  // error, while an absent index or value slot stops through `tarnel_expect_failed`. The chunk
  // offsets slot may be empty, but its place must exist.
  if (slots.size() != 3) return TarnelError::other(fmt::format("SparseArray expects 3 slots, got {}", slots.size()));
  if (!slots[kIndicesSlot] || !slots[kValuesSlot]) tarnel_expect_failed("SparseArray patch slots must be present");
  const ArrayRef& indices = slots[kIndicesSlot];
  const ArrayRef& values = slots[kValuesSlot];
  // The shape that every search and expansion relies on, whatever encodes the indices.
  if (indices.len() != values.len()) return TarnelError::other("Patch indices and values must have the same length");
  if (!indices.dtype().is_unsigned_int() || indices.dtype().is_nullable()) {
    return TarnelError::other(fmt::format("Patch indices must be non-nullable unsigned integers, got {}",
                                          to_debug_string(indices.dtype())));
  }
  if (indices.is_empty()) return TarnelError::other("Patch indices must not be empty");
  // One patch per row is the limit: 4 indices in an array of 4 rows pass, 5 indices do not.
  if (len < indices.len()) return TarnelError::other("Patch indices must be shorter than the array length");
  // `from_slots` is given an `ArraySlots`, so the references in the span are copied into one; the
  // arrays behind them are not rebuilt.
  ArraySlots owned;
  for (const ArrayRef& slot : slots) owned.push_back(slot);
  // Over the record's own length, which the checks then hold against `len`.
  const std::optional<Patches> patches =
      Patches::from_slots(data.patches_data, data.array_len, owned, kIndicesSlot, kValuesSlot, kChunkOffsetsSlot);
  return SparseArray::validate(*patches, data.fill_value, dtype, len);
}

// Gives an empty optional for an array of another encoding, which the kernels use to tell whether
// they apply. Callers that dereference the result at once must already know that the array is
// sparse.
std::optional<SparseArray> SparseArray::from_array(ArrayRef array) {
  if (!array.is<Sparse>()) return std::nullopt;
  return SparseArray(std::move(array));
}

Patches SparseArray::patches() const { return sparse_patches(array_); }

// Rebuilds the patches from the record's metadata and the array's slots at each call, so a caller
// that needs them more than once should keep the result. It takes the array's own length, which
// `validate` has held equal to the record's.
Patches sparse_patches(const ArrayRef& array) {
  const SparseData& data = array.data<Sparse>();
  std::optional<Patches> patches =
      Patches::from_slots(data.patches_data, array.len(), array.slots(), kIndicesSlot, kValuesSlot, kChunkOffsetsSlot);
  if (!patches) tarnel_expect_failed("SparseArray patch slots must be present");
  return std::move(*patches);
}

// ---- Operations ----------------------------------------------------------------------

TarnelResult<Validity> Sparse::validity(const Data& data, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  const Patches patches = sparse_patches(array);
  TN_ASSIGN_OR_RETURN(Validity values, patches.values().validity());
  const ArrayRef flags = values.to_array(patches.num_patches());
  // Offset and chunk data are carried over unchanged because the indices are shared; dropping any
  // of them would make the flags land on other rows than the values do.
  const Patches flagged = Patches::from_parts_unchecked(patches.array_len(), patches.offset(), patches.indices(),
                                                        flags, patches.chunk_offsets(), patches.offset_within_chunk());
  return Validity::from_array(SparseArray::from_patches_unchecked(flagged, Scalar::from_bool(!data.fill_value.is_null())));
}

// Looks for a patch at `index` first; an empty answer means that no patch covers the row, and the
// fill value stands.
TarnelResult<Scalar> Sparse::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<Scalar> patched, sparse_patches(array).get_patched(index, ctx));
  if (patched) return std::move(*patched);
  return data.fill_value;
}

// Names exactly the three slots that `validate` demands; any other number stops instead of
// returning an error.
std::string Sparse::slot_name(const Data&, size_t slot) {
  switch (slot) {
    case kIndicesSlot: return "patch_indices";
    case kValuesSlot: return "patch_values";
    case kChunkOffsetsSlot: return "patch_chunk_offsets";
    default: break;
  }
  tarnel_stop(fmt::format("index out of bounds: the len is 3 but the index is {}", slot));
}

// The single buffer is the fill value in protobuf form, encoded afresh at each call. Only the
// scalar's value goes into it, not its dtype, so a reader has to know the dtype from elsewhere.
std::vector<BufferHandle> Sparse::buffers(const Data& data) {
  const auto message = scalar_value_option_to_proto(data.fill_value.value());
  return {BufferHandle(ByteBuffer::from_vec(proto::encode_to_vec(message)))};
}

// Every call is an error: the record holds the fill value as a scalar, not as a buffer that could
// be swapped.
TarnelResult<SparseData> Sparse::with_buffers(const Data&, const ArrayRef& array, std::vector<BufferHandle>) {
  return TarnelError::other(
      fmt::format("Array {} does not support in-memory buffer replacement", array.encoding_id().as_str()));
}

void Sparse::fmt_metadata(const Data& data, std::string& out) {
  out += "fill_value: ";
  data.fill_value.fmt_display(out);
}

// Covers the record alone, not the arrays in the slots. Whatever is hashed here must also take
// part in `eq`, or equal records could hash differently.
void Sparse::hash(const Data& data, Hasher& h, EqPrecision) {
  h.write_u64(data.array_len);
  h.write_u64(data.patches_data.offset);
  // The presence flag is written before the value so that an absent offset and an offset of 0 feed
  // different input to the hasher: 0 alone against 1 then 0.
  h.write_u64(data.patches_data.offset_within_chunk ? 1 : 0);
  if (data.patches_data.offset_within_chunk) h.write_u64(*data.patches_data.offset_within_chunk);
  data.fill_value.hash(h);
}

bool Sparse::eq(const Data& a, const Data& b, EqPrecision) {
  return a.array_len == b.array_len && a.patches_data == b.patches_data && a.fill_value == b.fill_value;
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Sparse>;

}  // namespace tarnel

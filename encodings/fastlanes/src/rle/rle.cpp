// The run-length array: construction with its shape checks, validity,
// single values and the record's text, hash and equality.
#include "tarnel/fastlanes/rle.hpp"

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

#include "rle_chunks.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

// The offset is the first row's position inside the first kept chunk, hence 0 to 1023. Slicing
// drops whole chunks and keeps the remainder: cutting an array of offset 0 at row 1500 drops chunk
// 0 and leaves offset 476.
TarnelResult<RLEData> RLEData::try_new(uint64_t offset) {
  if (offset >= FL_CHUNK_SIZE) return TarnelError::other(fmt::format("Offset must be smaller than 1024, got {}", offset));
  return RLEData{offset};
}

void RLEData::fmt_debug(DebugWriter& w) const { w.record("RLEData").field("offset", offset).finish(); }

Id RLE::id() {
  static constinit IdCell cell{"fastlanes.rle"};
  return Id::intern_static(cell);
}

// Checks shapes and dtypes only. Offsets that decrease or run indices past their chunk pass here,
// and readers must check them through `chunk_values` and `run_value_position`. An empty slot stops
// the program, while the other breaks are returned as errors.
TarnelResult<void> RLE::validate(const Data& data, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != 3) return TarnelError::other(fmt::format("RLEArray expects 3 children, got {}", slots.size()));
  if (!slots[0]) tarnel_stop("RLEArray values slot must be populated");
  if (!slots[1]) tarnel_stop("RLEArray indices slot must be populated");
  if (!slots[2]) tarnel_stop("RLEArray values_idx_offsets slot must be populated");
  const DType& values = slots[0].dtype();
  const DType& indices = slots[1].dtype();
  const DType& offsets = slots[2].dtype();
  // Nulls are carried by the indices alone, so a value needs no validity of its own.
  if (!values.is_primitive() || values.is_nullable()) {
    return TarnelError::other(fmt::format("RLE values must be a non-nullable primitive type, got {}", values));
  }
  if (!indices.is_primitive() || (indices.as_ptype() != PType::U8 && indices.as_ptype() != PType::U16)) {
    return TarnelError::other(fmt::format("RLE indices must be u8 or u16, got {}", indices));
  }
  if (!offsets.is_unsigned_int() || offsets.is_nullable()) {
    return TarnelError::other(fmt::format("RLE value idx offsets must be non-nullable unsigned integer, got {}", offsets));
  }
  const uint64_t indices_len = slots[1].len();
  // Readers take `position / FL_CHUNK_SIZE` as the chunk and the decoder walks full chunks, so a
  // partial last chunk must arrive padded.
  if (indices_len % FL_CHUNK_SIZE != 0) {
    return TarnelError::other(
        fmt::format("RLE indices length must be a multiple of {}, got {}", FL_CHUNK_SIZE, indices_len));
  }
  // `RLEData` can also be built without `try_new`, as `new_unchecked` does, so the bound is tested
  // again.
  if (data.offset >= FL_CHUNK_SIZE) {
    return TarnelError::other(fmt::format("Offset must be smaller than 1024, got {}", data.offset));
  }
  uint64_t end = 0;
  // The sum is tested for overflow first: offset 10 with length 2^64 - 1 would wrap to 9 and seem
  // to fit. Without overflow, offset 1000 and length 1100 end at 2100, which takes three chunks,
  // or 3072 indices.
  if (__builtin_add_overflow(data.offset, len, &end) || end > indices_len) {
    return TarnelError::other(fmt::format("RLE offset + length, {} + {}, must not exceed the indices length {}",
                                          data.offset, len, indices_len));
  }
  // Each chunk has an entry for its start only. There is no closing entry: the last chunk ends
  // where the values end.
  if (slots[2].len() != indices_len / FL_CHUNK_SIZE) {
    return TarnelError::other(fmt::format("RLE must have one value idx offset per chunk, got {}", slots[2].len()));
  }
  // Every run covers at least one position, so values can never outnumber indices.
  if (indices_len < slots[0].len()) {
    return TarnelError::other(
        fmt::format("RLE must have at least as many indices as values, got {} indices and {} values", indices_len,
                    slots[0].len()));
  }
  // The value type comes from the values and the nullability from the indices, the same rule as in
  // `rle_dtype`.
  const DType expected = DType::primitive(values.as_ptype(), indices.nullability());
  if (dtype != expected) return TarnelError::other(fmt::format("RLE dtype mismatch: expected {}, got {}", expected, dtype));
  return ok();
}

namespace {

DType rle_dtype(const ArrayRef& values, const ArrayRef& indices) {
  return DType::primitive(values.dtype().as_ptype(), indices.dtype().nullability());
}

}  // namespace

TarnelResult<ArrayRef> RLEArray::try_new(ArrayRef values, ArrayRef indices, ArrayRef values_idx_offsets,
                                         uint64_t offset, uint64_t len) {
  TN_ASSIGN_OR_RETURN(RLEData data, RLEData::try_new(offset));
  // Tested ahead of `validate` because `rle_dtype` needs a primitive type to build the dtype.
  if (!values.dtype().is_primitive()) {
    return TarnelError::other(fmt::format("RLE values must be a non-nullable primitive type, got {}", values.dtype()));
  }
  // Computed before the children are moved into the slots below.
  DType dtype = rle_dtype(values, indices);
  return try_from_parts(ArrayParts<RLE>{data, std::move(dtype), len,
                                        ArraySlots{std::move(values), std::move(indices), std::move(values_idx_offsets)},
                                        std::nullopt});
}

// The caller answers for the rules in `validate`: the offset skips its range test, the values must
// already be primitive, and no error can be returned.
ArrayRef RLEArray::new_unchecked(ArrayRef values, ArrayRef indices, ArrayRef values_idx_offsets, uint64_t offset,
                                 uint64_t len) {
  DType dtype = rle_dtype(values, indices);
  return into_array(ArrayParts<RLE>{RLEData{offset}, std::move(dtype), len,
                                    ArraySlots{std::move(values), std::move(indices), std::move(values_idx_offsets)},
                                    std::nullopt});
}

TarnelResult<ArrayRef> RLEArray::encode(const PrimitiveArray& array, ExecutionCtx& ctx) { return rle_compress(array, ctx); }

std::optional<RLEArray> RLEArray::from_array(ArrayRef array) {
  if (!array.is<RLE>()) return std::nullopt;
  return RLEArray(std::move(array));
}

namespace {

const ArrayRef& populated_slot(const ArrayRef& array, size_t slot, std::string_view message) {
  const std::span<const ArrayRef> slots = array.slots();
  if (slot >= slots.size()) {
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", slots.size(), slot));
  }
  if (!slots[slot]) tarnel_expect_failed(message);
  return slots[slot];
}

// Fetches a single entry rather than decoding the whole offsets child, and widens whatever
// unsigned type it has to 64 bits.
TarnelResult<uint64_t> offset_entry(const ArrayRef& offsets, uint64_t chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar entry, offsets.scalar_at(chunk, ctx));
  if (entry.is_null()) return TarnelError::other(fmt::format("RLE value idx offset {} is null", chunk));
  return entry.as_primitive().pvalue()->cast<uint64_t>();
}

}  // namespace

const ArrayRef& RLEArray::values() const { return populated_slot(array_, 0, "RLEArray values slot must be populated"); }
const ArrayRef& RLEArray::indices() const { return populated_slot(array_, 1, "RLEArray indices slot must be populated"); }
const ArrayRef& RLEArray::values_idx_offsets() const {
  return populated_slot(array_, 2, "RLEArray values_idx_offsets slot must be populated");
}

// Slicing cuts the values but leaves the kept offsets as they were, so an entry counts only
// relative to entry 0: kept offsets [900, 1000] mean starts 0 and 100. An entry below the first
// wraps to a huge number, which `chunk_values` refuses.
TarnelResult<uint64_t> RLEArray::values_idx_offset(uint64_t chunk, ExecutionCtx& ctx) const {
  const ArrayRef& offsets = values_idx_offsets();
  TN_ASSIGN_OR_RETURN(uint64_t own, offset_entry(offsets, chunk, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t first, offset_entry(offsets, 0, ctx));
  return own - first;
}

TarnelResult<Validity> RLE::validity(const Data& data, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  const ArrayRef& indices = RLEArray::from_array(array)->indices();
  TN_ASSIGN_OR_RETURN(Validity validity, indices.validity());
  // The indices cover whole chunks, so their validity is cut to the rows: offset 476 with 100 rows
  // takes positions 476 up to 576.
  return slice_validity(validity, data.offset, data.offset + array.len());
}

// Finds one row without decoding its chunk. With offset 476, row 600 is position 1076, which lies
// in chunk 1; the run index read there counts from that chunk's first value, not from the start of
// the values.
TarnelResult<Scalar> RLE::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const RLEArray view = *RLEArray::from_array(array);
  const uint64_t position = index + data.offset;
  const uint64_t chunk = position / FL_CHUNK_SIZE;
  TN_ASSIGN_OR_RETURN(Scalar run, view.indices().scalar_at(position, ctx));
  // Must come before the run index is used, since a null position may hold any index.
  if (run.is_null()) return Scalar::null(array.dtype());
  TN_ASSIGN_OR_RETURN(uint64_t run_index, run.as_primitive().pvalue()->cast<uint64_t>());
  TN_ASSIGN_OR_RETURN(uint64_t start, view.values_idx_offset(chunk, ctx));
  // Stays empty for the last chunk, which `chunk_values` then ends at the length of the values.
  std::optional<uint64_t> next;
  if (chunk + 1 < view.values_idx_offsets().len()) {
    TN_ASSIGN_OR_RETURN(next, view.values_idx_offset(chunk + 1, ctx));
  }
  TN_ASSIGN_OR_RETURN(ChunkValues values, chunk_values(chunk, start, next, view.values().len()));
  TN_ASSIGN_OR_RETURN(uint64_t at, run_value_position(values, run_index, chunk));
  TN_ASSIGN_OR_RETURN(Scalar value, view.values().scalar_at(at, ctx));
  // The stored value is non-nullable, so it is wrapped again in the array's dtype, which may be
  // nullable.
  return Scalar::try_new(array.dtype(), std::move(value).into_value());
}

std::string RLE::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"values", "indices", "values_idx_offsets"};
  if (slot < 3) return std::string(kNames[slot]);
  tarnel_stop(fmt::format("index out of bounds: the len is 3 but the index is {}", slot));
}

void RLE::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("offset: {}", data.offset); }

// Covers the same single field as `eq`, so equal records hash alike. The precision changes nothing
// for a plain number.
void RLE::hash(const Data& data, Hasher& h, EqPrecision) { h.write_u64(data.offset); }

bool RLE::eq(const Data& a, const Data& b, EqPrecision) { return a.offset == b.offset; }

}  // namespace tarnel::fastlanes

// Stands outside `tarnel::fastlanes` because an explicit instantiation must appear in a namespace
// that encloses its template.
template struct tarnel::VTableAdapter<tarnel::fastlanes::RLE>;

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

TarnelResult<RLEData> RLEData::try_new(uint64_t offset) {
  if (offset >= FL_CHUNK_SIZE) return TarnelError::other(fmt::format("Offset must be smaller than 1024, got {}", offset));
  return RLEData{offset};
}

void RLEData::fmt_debug(DebugWriter& w) const { w.record("RLEData").field("offset", offset).finish(); }

Id RLE::id() {
  static constinit IdCell cell{"fastlanes.rle"};
  return Id::intern_static(cell);
}

TarnelResult<void> RLE::validate(const Data& data, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != 3) return TarnelError::other(fmt::format("RLEArray expects 3 children, got {}", slots.size()));
  if (!slots[0]) tarnel_stop("RLEArray values slot must be populated");
  if (!slots[1]) tarnel_stop("RLEArray indices slot must be populated");
  if (!slots[2]) tarnel_stop("RLEArray values_idx_offsets slot must be populated");
  const DType& values = slots[0].dtype();
  const DType& indices = slots[1].dtype();
  const DType& offsets = slots[2].dtype();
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
  if (indices_len % FL_CHUNK_SIZE != 0) {
    return TarnelError::other(
        fmt::format("RLE indices length must be a multiple of {}, got {}", FL_CHUNK_SIZE, indices_len));
  }
  if (data.offset >= FL_CHUNK_SIZE) {
    return TarnelError::other(fmt::format("Offset must be smaller than 1024, got {}", data.offset));
  }
  uint64_t end = 0;
  if (__builtin_add_overflow(data.offset, len, &end) || end > indices_len) {
    return TarnelError::other(fmt::format("RLE offset + length, {} + {}, must not exceed the indices length {}",
                                          data.offset, len, indices_len));
  }
  if (slots[2].len() != indices_len / FL_CHUNK_SIZE) {
    return TarnelError::other(fmt::format("RLE must have one value idx offset per chunk, got {}", slots[2].len()));
  }
  if (indices_len < slots[0].len()) {
    return TarnelError::other(
        fmt::format("RLE must have at least as many indices as values, got {} indices and {} values", indices_len,
                    slots[0].len()));
  }
  const DType expected = DType::primitive(values.as_ptype(), indices.nullability());
  if (dtype != expected) return TarnelError::other(fmt::format("RLE dtype mismatch: expected {}, got {}", expected, dtype));
  return ok();
}

TarnelResult<ArrayRef> RLEArray::try_new(ArrayRef values, ArrayRef indices, ArrayRef values_idx_offsets,
                                         uint64_t offset, uint64_t len) {
  TN_ASSIGN_OR_RETURN(RLEData data, RLEData::try_new(offset));
  if (!values.dtype().is_primitive()) {
    return TarnelError::other(fmt::format("RLE values must be a non-nullable primitive type, got {}", values.dtype()));
  }
  DType dtype = DType::primitive(values.dtype().as_ptype(), indices.dtype().nullability());
  return try_from_parts(ArrayParts<RLE>{data, std::move(dtype), len,
                                        ArraySlots{std::move(values), std::move(indices), std::move(values_idx_offsets)},
                                        std::nullopt});
}

std::optional<RLEArray> RLEArray::from_array(ArrayRef array) {
  if (!array.is<RLE>()) return std::nullopt;
  return RLEArray(std::move(array));
}

const ArrayRef& RLEArray::values() const { return array_.slots()[0]; }
const ArrayRef& RLEArray::indices() const { return array_.slots()[1]; }
const ArrayRef& RLEArray::values_idx_offsets() const { return array_.slots()[2]; }

TarnelResult<Validity> RLE::validity(const Data& data, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  const ArrayRef& indices = array.slots()[1];
  TN_ASSIGN_OR_RETURN(Validity validity, indices.validity());
  return slice_validity(validity, data.offset, data.offset + array.len());
}

namespace {

TarnelResult<uint64_t> offset_at(const ArrayRef& offsets, uint64_t chunk, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar entry, offsets.scalar_at(chunk, ctx));
  return entry.as_primitive().pvalue()->cast<uint64_t>();
}

}  // namespace

TarnelResult<Scalar> RLE::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const RLEArray view = *RLEArray::from_array(array);
  const uint64_t position = index + data.offset;
  const uint64_t chunk = position / FL_CHUNK_SIZE;
  TN_ASSIGN_OR_RETURN(Scalar run, view.indices().scalar_at(position, ctx));
  if (run.is_null()) return Scalar::null(array.dtype());
  TN_ASSIGN_OR_RETURN(uint64_t run_index, run.as_primitive().pvalue()->cast<uint64_t>());
  const ArrayRef& offsets = view.values_idx_offsets();
  TN_ASSIGN_OR_RETURN(uint64_t first, offset_at(offsets, 0, ctx));
  TN_ASSIGN_OR_RETURN(uint64_t own, offset_at(offsets, chunk, ctx));
  std::optional<uint64_t> next;
  if (chunk + 1 < offsets.len()) {
    TN_ASSIGN_OR_RETURN(next, offset_at(offsets, chunk + 1, ctx));
  }
  TN_ASSIGN_OR_RETURN(ChunkValues values, chunk_values(chunk, first, own, next, view.values().len()));
  TN_TRY(check_run_index(run_index, values.count(), chunk));
  TN_ASSIGN_OR_RETURN(Scalar value, view.values().scalar_at(values.start + run_index, ctx));
  return value.cast(array.dtype());
}

std::string RLE::slot_name(const Data&, size_t slot) {
  static constexpr std::string_view kNames[] = {"values", "indices", "values_idx_offsets"};
  if (slot < 3) return std::string(kNames[slot]);
  tarnel_stop(fmt::format("index out of bounds: the len is 3 but the index is {}", slot));
}

void RLE::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("offset: {}", data.offset); }

void RLE::hash(const Data& data, Hasher& h, EqPrecision) { h.write_u64(data.offset); }

bool RLE::eq(const Data& a, const Data& b, EqPrecision) { return a.offset == b.offset; }

}  // namespace tarnel::fastlanes

template struct tarnel::VTableAdapter<tarnel::fastlanes::RLE>;

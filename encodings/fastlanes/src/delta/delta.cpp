// The delta array: construction with its checks, validity, single values,
// slices and the record's text, hash and equality.
#include "tarnel/fastlanes/delta.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/session/array_library_session.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/array/array/adapter_impl.hpp>

#include "tarnel/fastlanes/bit_transpose.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"

namespace tarnel::fastlanes {

void DeltaData::fmt_debug(DebugWriter& w) const { w.record("DeltaData").field("offset", offset).finish(); }

Id Delta::id() {
  static constinit IdCell cell{"fastlanes.delta"};
  return Id::intern_static(cell);
}

// The number of values of this width that fit in 1024 bits, which is also the number of bases per
// block: 128 for 8-bit types, 32 for 32-bit and 16 for 64-bit. Non-integer types are an error, so
// the division never meets an odd width.
TarnelResult<uint64_t> DeltaArray::lanes(PType ptype) {
  if (!ptype_is_int(ptype)) return TarnelError::other(fmt::format("Unsupported ptype {}", ptype));
  return uint64_t{FL_CHUNK_SIZE / (ptype_byte_width(ptype) * 8)};
}

// The checks build on each other: both slots are present before they are dereferenced, and the
// type is known to be an integer before the lanes are asked for. An absent child stops the
// program, while a bad shape or type comes back as an error.
TarnelResult<void> Delta::validate(const Data& data, const DType& dtype, uint64_t len, std::span<const ArrayRef> slots) {
  if (slots.size() != 2) return TarnelError::other(fmt::format("DeltaArray expects 2 children, got {}", slots.size()));
  if (!slots[0]) tarnel_stop("DeltaArray bases slot");
  if (!slots[1]) tarnel_stop("DeltaArray deltas slot");
  const ArrayRef& bases = slots[0];
  const ArrayRef& deltas = slots[1];
  uint64_t end = 0;
  // The deltas may run past the last row, since they come in whole blocks; only an end beyond
  // them, or a sum that wraps, is refused.
  if (__builtin_add_overflow(data.offset, len, &end) || end > deltas.len()) {
    return TarnelError::other(
        fmt::format("offset + len, {} + {}, must be less than or equal to the size of deltas: {}", data.offset, len,
                    deltas.len()));
  }
  if (!bases.dtype().eq_ignore_nullability(deltas.dtype())) {
    return TarnelError::other(fmt::format("DeltaArray: bases and deltas must have the same dtype, got {} and {}",
                                          bases.dtype(), deltas.dtype()));
  }
  if (!bases.dtype().is_primitive() || !ptype_is_int(bases.dtype().as_ptype())) {
    return TarnelError::other(fmt::format("DeltaArray: dtype must be an integer, got {}", bases.dtype()));
  }
  // Nullability comes from the deltas alone, which is why the comparison of the two types above
  // ignores it.
  const DType expected = bases.dtype().with_nullability(deltas.dtype().nullability());
  if (dtype != expected) return TarnelError::other(fmt::format("DeltaArray dtype mismatch: expected {}, got {}", expected, dtype));
  if (deltas.len() % FL_CHUNK_SIZE != 0) {
    return TarnelError::other(fmt::format("deltas length ({}) must be a multiple of 1024", deltas.len()));
  }
  // Dereferenced without a check because the integer test above has already ruled out the error
  // case.
  const uint64_t lanes = *DeltaArray::lanes(bases.dtype().as_ptype());
  if (bases.len() % lanes != 0) {
    return TarnelError::other(fmt::format("bases length ({}) must be a multiple of LANES ({})", bases.len(), lanes));
  }
  // Decoding reads LANES bases per block.
  if (bases.len() / lanes < deltas.len() / FL_CHUNK_SIZE) {
    // For example, 2048 deltas of a 32-bit type are two blocks and need 64 bases; surplus bases
    // are accepted.
    return TarnelError::other(fmt::format("DeltaArray needs {} bases for {} deltas, got {}",
                                          deltas.len() / FL_CHUNK_SIZE * lanes, deltas.len(), bases.len()));
  }
  return ok();
}

// The offset is a position inside the first block, 0 to 1023; whole blocks ahead of the rows are
// dropped by `slice` instead of being counted here.
TarnelResult<uint64_t> check_delta_offset(uint64_t offset) {
  if (offset >= FL_CHUNK_SIZE) return TarnelError::other(fmt::format("offset must be less than 1024: {}", offset));
  return offset;
}

TarnelResult<ArrayRef> DeltaArray::try_new(ArrayRef bases, ArrayRef deltas, uint64_t offset, uint64_t len) {
  TN_TRY(check_delta_offset(offset));
  // Taken before the children are moved into the slots below.
  DType dtype = bases.dtype().with_nullability(deltas.dtype().nullability());
  return try_from_parts(
      ArrayParts<Delta>{DeltaData{offset}, std::move(dtype), len, ArraySlots{std::move(bases), std::move(deltas)}, std::nullopt});
}

std::optional<DeltaArray> DeltaArray::from_array(ArrayRef array) {
  if (!array.is<Delta>()) return std::nullopt;
  return DeltaArray(std::move(array));
}

// A range past the rows is refused: the blocks may hold positions beyond
// them, which a slice must not bring back.
TarnelResult<ArrayRef> DeltaArray::slice(uint64_t start, uint64_t stop) const {
  if (start > stop || stop > len()) return TarnelError::out_of_bounds(stop, start, len());
  // Nothing is decoded: both children are cut at the same block boundaries, so each block keeps
  // its own bases. With offset 100, slice(1000, 2000) gives s = 1100 and e = 2100, hence blocks 1
  // to 2 (end = 3), deltas [1024, 3072), bases [32, 96) for a 32-bit type, and a new offset of 76.
  const uint64_t s = offset() + start;
  const uint64_t e = offset() + stop;
  const uint64_t first = s / FL_CHUNK_SIZE;
  const uint64_t end = (e + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  TN_ASSIGN_OR_RETURN(uint64_t lanes, DeltaArray::lanes(array_.dtype().as_ptype()));
  const uint64_t bases_len = bases().len();
  const uint64_t deltas_len = deltas().len();
  TN_ASSIGN_OR_RETURN(ArrayRef new_bases,
                      bases().slice(std::min(bases_len, lanes * first), std::min(bases_len, lanes * end)));
  TN_ASSIGN_OR_RETURN(ArrayRef new_deltas, deltas().slice(std::min(deltas_len, FL_CHUNK_SIZE * first),
                                                          std::min(deltas_len, FL_CHUNK_SIZE * end)));
  return DeltaArray::try_new(std::move(new_bases), std::move(new_deltas), s % FL_CHUNK_SIZE, stop - start);
}

TarnelResult<Validity> Delta::validity(const Data& data, const ArrayRef& array) {
  const DeltaArray view = *DeltaArray::from_array(array);
  TN_ASSIGN_OR_RETURN(Validity deltas, view.deltas().validity());
  // A validity without an array is the same for every row, so it needs neither reordering nor
  // slicing.
  if (!deltas.is_array()) return deltas;
  // The table's validity takes no context: the array library's session executes a validity array.
  ExecutionCtx ctx(array_library_session());
  // The order matters: the deltas' validity lies in transposed order within each block, so the
  // rows form one contiguous range only once whole blocks have been untransposed.
  TN_ASSIGN_OR_RETURN(Validity rows, untranspose_validity(deltas, ctx));
  return slice_validity(rows, data.offset, data.offset + array.len());
}

TarnelResult<Scalar> Delta::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  // The one-row slice keeps just the block holding the row, so a single block is decoded. It also
  // refuses an index past the end.
  TN_ASSIGN_OR_RETURN(ArrayRef one, DeltaArray::from_array(array)->slice(index, index + 1));
  TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, delta_decompress(*DeltaArray::from_array(one), ctx));
  return decoded.array().scalar_at(0, ctx);
}

std::string Delta::slot_name(const Data&, size_t slot) {
  if (slot == 0) return "bases";
  if (slot == 1) return "deltas";
  tarnel_stop(fmt::format("index out of bounds: the len is 2 but the index is {}", slot));
}

void Delta::fmt_metadata(const Data& data, std::string& out) { out += fmt::format("offset: {}", data.offset); }

// Covers the same single field as `eq`, so equal records hash alike; the children are no part of
// either.
void Delta::hash(const Data& data, Hasher& h, EqPrecision) { h.write_u64(data.offset); }

bool Delta::eq(const Data& a, const Data& b, EqPrecision) { return a.offset == b.offset; }

namespace {

// `child` must be a delta array, as the conversion is dereferenced unchecked.
TarnelResult<std::optional<ArrayRef>> slice_rule(const ArrayRef& child, uint64_t start, uint64_t end) {
  TN_ASSIGN_OR_RETURN(ArrayRef out, DeltaArray::from_array(child)->slice(start, end));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> Delta::reduce_parent(const Data&, const ArrayRef& child, const ArrayRef& parent,
                                                           size_t slot) {
  // A slice over a delta array becomes a delta array over sliced children; under any other parent
  // the empty result means no rewrite.
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_rule);
  return std::optional<ArrayRef>();
}

}  // namespace tarnel::fastlanes

// Stands outside the namespace above because an explicit instantiation must be in a namespace
// enclosing its template, and `tarnel::fastlanes` does not enclose `tarnel`.
template struct tarnel::VTableAdapter<tarnel::fastlanes::Delta>;

/*
 * Presents a list of arrays of one dtype as a single array. Slot 0 holds the chunk offsets as an
 * array and the chunks follow from slot 1, so chunk c sits in slot c + 1; the same offsets are
 * also cached as a plain vector in ChunkedData for lookups. Arrays come either from chunks in
 * memory, whose lengths give the offsets, or from serialized children, whose offsets give the
 * lengths to load. Reads of one row search the cached offsets, and whole-array operations walk the
 * chunks in order.
 */
#include "chunked_internal.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel {

namespace chunked_detail {

TarnelResult<ArrayRef> empty_canonical(const DType& dtype) {
  TN_ASSIGN_OR_RETURN(Canonical empty, Canonical::empty(dtype));
  return std::move(empty).into_array();
}

namespace {
// The average chunk length below which one pass over canonical chunks beats
// a lazy array per chunk. Measured by bench/chunked_columns.cpp (3M i64
// rows, a comparison with a constant and a filter): with the one pass
// writing into one result, chunks of 2,048 to 4,096 rows run within 1.2x of
// a contiguous column, and the lazy arrays of longer chunks are no faster.
// The bound stays for the functions without a one-pass kernel (which
// concatenate short chunks first) and so that later rewrites see each
// longer chunk's own encoding.
constexpr uint64_t kMinAverageRowsPerChunk = 4'096;
}  // namespace

bool concatenate_first(const ChunkedArray& chunked) {
  // The average is compared as a product, which avoids a division and its rounding. For 3 chunks
  // the bound is 12,288 rows: 12,000 rows pass on to the next check, 12,288 do not.
  if (chunked.nchunks() < 2 || chunked.array().len() >= kMinAverageRowsPerChunk * chunked.nchunks()) return false;
  for (size_t c = 0; c < chunked.nchunks(); ++c) {
    // One chunk in another encoding is enough to refuse.
    if (!chunked.chunk(c).is_canonical()) return false;
  }
  return true;
}

// A validity that cannot be obtained counts as possibly having nulls, so the error is dropped and
// the answer is false.
bool without_nulls(const ArrayRef& chunk) {
  const TarnelResult<Validity> validity = chunk.validity();
  return validity.ok() && !validity.value().may_have_nulls();
}

}  // namespace chunked_detail

namespace {

// Takes a slot number, not a chunk number, so callers add 1 to a chunk index. An empty slot
// panics. The reference points into the array's slots and must not outlive them.
const ArrayRef& chunk_slot(const ArrayRef& array, size_t slot) {
  const ArrayRef& chunk = array.slots()[slot];
  if (!chunk) tarnel_panic(TarnelError::assertion_failed("validated chunk slot"));
  return chunk;
}

const DType& offsets_dtype() {
  static const DType dtype = DType::primitive(PType::U64, Nullability::NonNullable);
  return dtype;
}

// Running sums of the lengths, one entry more than there are chunks. Lengths 3, 0 and 5 give 0, 3,
// 3, 8; an empty chunk repeats an offset, and no chunks at all give just 0.
std::vector<uint64_t> prefix_offsets(std::span<const ArrayRef> chunks) {
  std::vector<uint64_t> offsets;
  offsets.reserve(chunks.size() + 1);
  uint64_t total = 0;
  offsets.push_back(0);
  for (const ArrayRef& c : chunks) offsets.push_back(total += c.len());
  return offsets;
}

ArrayParts<Chunked> chunked_parts(std::vector<uint64_t> offsets, ArraySlots slots, DType dtype) {
  // Read before the vector is moved away in the return below.
  const uint64_t len = offsets.back();
  // The builder slot starts at 1, the first slot that holds a chunk.
  return ArrayParts<Chunked>{ChunkedData{std::move(offsets), 1}, std::move(dtype), len, std::move(slots),
                             std::nullopt};
}

}  // namespace

void ChunkedData::fmt_debug(DebugWriter& w) const {
  w.record("ChunkedData")
      .field("chunk_offsets", chunk_offsets)
      .field("next_builder_slot", next_builder_slot)
      .finish();
}

// ---- The encoding's table -------------------------------------------------------

Id Chunked::id() {
  static constinit IdCell cell{"tarnel.chunked"};
  return Id::intern_static(cell);
}

TarnelResult<void> Chunked::validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots) {
  if (slots.empty()) return TarnelError::other("ChunkedArray must have at least a chunk offsets slot");
  const ArrayRef& offsets = slots[0];
  if (!offsets) tarnel_panic(TarnelError::assertion_failed("validated chunk offsets slot"));
  if (!(offsets.dtype() == offsets_dtype())) {
    return TarnelError::other(
        fmt::format("ChunkedArray chunk offsets must be non-nullable u64, found {}", offsets.dtype()));
  }
  // The two size checks below must come before front() and back(): slots is not empty, so equal
  // sizes prove that the cached vector is not empty either.
  const std::vector<uint64_t>& cached = data.chunk_offsets;
  if (offsets.len() != cached.size()) {
    return TarnelError::other(fmt::format("ChunkedArray chunk offsets slot length {} does not match cached offsets length {}",
                                          offsets.len(), cached.size()));
  }
  // There is one offset per slot, because the extra end offset balances the slot taken by the
  // offsets themselves.
  if (slots.size() != cached.size()) {
    return TarnelError::other(
        fmt::format("ChunkedArray chunk offsets length {} does not match {} chunks", cached.size(), slots.size() - 1));
  }
  // Every constructor starts at 0; rows below another first offset would belong to no chunk.
  if (cached.front() != 0) {
    return TarnelError::other(fmt::format("ChunkedArray first chunk offset must be 0, found {}", cached.front()));
  }
  if (cached.back() != len) {
    return TarnelError::other(fmt::format("ChunkedArray length {} does not match outer length {}", cached.back(), len));
  }
  for (size_t i = 0; i + 1 < slots.size(); ++i) {
    const ArrayRef& chunk = slots[i + 1];
    if (!chunk) tarnel_panic(TarnelError::assertion_failed("validated chunk slot"));
    if (!(chunk.dtype() == dtype)) {
      return TarnelError::other(
          fmt::format("ChunkedArray chunk dtype {} does not match outer dtype {}", chunk.dtype(), dtype));
    }
    // A falling offset has no span: compare without wrapping around.
    if (cached[i + 1] < cached[i] || chunk.len() != cached[i + 1] - cached[i]) {
      // The signed cast shows a falling span as a negative number: offsets 8 then 5 print as -3
      // instead of a huge unsigned value.
      return TarnelError::other(fmt::format("ChunkedArray chunk {} len {} does not match offsets span {}", i,
                                            chunk.len(), static_cast<int64_t>(cached[i + 1] - cached[i])));
    }
  }
  return ok();
}

TarnelResult<Validity> Chunked::validity(const Data&, const ArrayRef& array) {
  std::vector<std::pair<Validity, uint64_t>> pairs;
  // Slot 0 is the offsets, not a chunk. Its validity says nothing about the rows, so the loop
  // starts at 1.
  pairs.reserve(array.slots().size() - 1);
  for (size_t slot = 1; slot < array.slots().size(); ++slot) {
    const ArrayRef& chunk = chunk_slot(array, slot);
    TN_ASSIGN_OR_RETURN(Validity v, chunk.validity());
    pairs.emplace_back(std::move(v), chunk.len());
  }
  std::optional<Validity> combined = Validity::from_chunks(std::move(pairs));
  if (!combined) return Validity::all_valid();
  return *std::move(combined);
}

TarnelResult<Scalar> Chunked::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  auto [chunk, within] = ChunkedArray::from_array(array)->find_chunk(index);
  // find_chunk counts chunks, hence the + 1 to reach the slot.
  return chunk_slot(array, chunk + 1).scalar_at(within, ctx);
}

std::string Chunked::slot_name(const Data&, size_t slot) {
  if (slot == 0) return "chunk_offsets";
  return fmt::format("chunks[{}]", slot - 1);
}

void Chunked::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("nchunks: {}", data.chunk_offsets.empty() ? 0 : data.chunk_offsets.size() - 1);
}

TarnelResult<void> Chunked::append_to_builder(const Data&, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx) {
  for (size_t slot = 1; slot < array.slots().size(); ++slot) TN_TRY(chunk_slot(array, slot).append_to_builder(builder, ctx));
  return ok();
}

TarnelResult<std::optional<ArrayRef>> Chunked::reduce(const Data&, const ArrayRef& array) {
  const size_t nchunks = array.slots().size() - 1;
  // The only chunk can stand in for the whole array, since validate requires it to have the outer
  // dtype and length.
  if (nchunks == 1) return std::optional<ArrayRef>(chunk_slot(array, 1));
  if (nchunks == 0) {
    // With no chunk to take a dtype from, the empty result is built from the array's own dtype.
    TN_ASSIGN_OR_RETURN(ArrayRef empty, chunked_detail::empty_canonical(array.dtype()));
    return std::optional<ArrayRef>(std::move(empty));
  }
  return std::optional<ArrayRef>{};
}

// ---- ChunkedArray -------------------------------------------------------------------

TarnelResult<ArrayRef> ChunkedArray::try_new(std::vector<ArrayRef> chunks, DType dtype) {
  for (const ArrayRef& c : chunks) {
    if (!(c.dtype() == dtype)) return TarnelError::mismatched_types(dtype.to_string(), c.dtype().to_string());
  }
  return new_unchecked(std::move(chunks), std::move(dtype));
}

// The caller vouches that each chunk has the given dtype; try_new is the variant that checks. The
// offsets are computed before the chunks are moved into the slots, and slot 0 is filled before the
// offsets are moved into the cache.
ArrayRef ChunkedArray::new_unchecked(std::vector<ArrayRef> chunks, DType dtype) {
  std::vector<uint64_t> offsets = prefix_offsets(chunks);
  ArraySlots slots;
  slots.reserve(chunks.size() + 1);
  slots.push_back(
      PrimitiveArray::from_values<uint64_t>(std::span<const uint64_t>(offsets), Validity::non_nullable()).array());
  for (ArrayRef& c : chunks) slots.push_back(std::move(c));
  return tarnel::into_array(chunked_parts(std::move(offsets), std::move(slots), std::move(dtype)));
}

std::optional<ChunkedArray> ChunkedArray::from_array(ArrayRef array) {
  if (!array.is<Chunked>()) return std::nullopt;
  return ChunkedArray(std::move(array));
}

const ArrayRef& ChunkedArray::chunk(size_t index) const {
  // Bounds come from the chunk count, so the offsets slot cannot be returned by mistake.
  TN_ASSERT(index < nchunks(), "chunk index < nchunks");
  return chunk_slot(array_, index + 1);
}

std::vector<ArrayRef> ChunkedArray::chunks() const {
  std::vector<ArrayRef> out;
  out.reserve(nchunks());
  for (size_t i = 0; i < nchunks(); ++i) out.push_back(chunk(i));
  return out;
}

// Returns the chunk and the position inside it. With offsets 0, 3, 3, 8, index 3 finds the entry 8
// as the first one above it, so the result is chunk 2, position 0, and the empty chunk 1 is
// skipped.
std::pair<size_t, uint64_t> ChunkedArray::find_chunk(uint64_t index) const {
  // An index equal to the length is accepted, so that the end of a range can be located too.
  if (index > len()) tarnel_stop("Index out of bounds of the array");
  const std::vector<uint64_t>& offsets = data().chunk_offsets;
  // The last chunk whose start is at or below `index`: empty chunks are never chosen for a row.
  size_t u = static_cast<size_t>(std::upper_bound(offsets.begin(), offsets.end(), index) - offsets.begin());
  // No offset lies above index when it equals the length, so the search ends past the last entry.
  // Stepping back one selects the last chunk: with offsets 0, 3, 3, 8, index 8 gives chunk 2,
  // position 5.
  const size_t e = u == offsets.size() ? u - 1 : u;
  // An array without chunks has the single offset 0, and index 0 then reports chunk 0 although no
  // such chunk exists.
  const size_t chunk = e == 0 ? 0 : e - 1;
  return {chunk, index - offsets[chunk]};
}

TarnelResult<ArrayParts<Chunked>> ChunkedArray::build(const DType& dtype, uint64_t len,
                                                      std::span<const uint8_t> metadata,
                                                      const ArrayChildren& children, const TarnelSession& session) {
  TN_TRY(plugin_input::no_metadata(metadata, "ChunkedArray expects empty metadata, got {} bytes"));
  const size_t n = children.len();
  if (n == 0) return TarnelError::other("Chunked array needs at least one child");
  // The child count is also the offset count: n - 1 chunks need n offsets.
  TN_ASSIGN_OR_RETURN(ArrayRef offsets_array, children.get(0, offsets_dtype(), n));
  ExecutionCtx ctx(session);
  // The stored offsets may be in another encoding, but their values are needed now, because each
  // chunk child can only be requested with its length.
  TN_ASSIGN_OR_RETURN(ArrayRef executed, execute_until_canonical(offsets_array, ctx));
  std::optional<PrimitiveArray> primitive = PrimitiveArray::from_array(std::move(executed));
  if (!primitive) return TarnelError::other("ChunkedArray chunk offsets did not execute to a primitive array");
  std::span<const uint64_t> values = primitive->as_slice<uint64_t>();
  std::vector<uint64_t> offsets(values.begin(), values.end());

  ArraySlots slots;
  slots.reserve(n);
  // The slot keeps the offsets as they were stored; the executed values go only into the cached
  // vector.
  slots.push_back(std::move(offsets_array));
  for (size_t i = 1; i < n; ++i) {
    // Offsets read from a file may fall; that gives no chunk length.
    if (offsets[i] < offsets[i - 1]) {
      return TarnelError::other(
          fmt::format("ChunkedArray chunk offsets must not decrease: offset {} is {} after {}", i, offsets[i],
                      offsets[i - 1]));
    }
    // The subtraction cannot wrap after the check above. Offsets 3 and 8 ask for a child of 5
    // rows.
    TN_ASSIGN_OR_RETURN(ArrayRef chunk, children.get(i, dtype, offsets[i] - offsets[i - 1]));
    slots.push_back(std::move(chunk));
  }
  // The outer length is passed on as given. Comparing it with the last offset, and the first
  // offset with 0, is the work of Chunked::validate.
  return ArrayParts<Chunked>{ChunkedData{std::move(offsets), 1}, dtype, len, std::move(slots), std::nullopt};
}

// The encoding's table of operations, made once here.
template struct VTableAdapter<Chunked>;

}  // namespace tarnel

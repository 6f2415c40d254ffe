// Decoding and slicing run-length arrays. The chunk offsets, value counts
// and run indices come from files unchecked: each is checked before it is
// used, and a break is an error, never a read outside the children.
#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/mask/mask.hpp>
#include <tarnel/utils/debug.hpp>

#include "rle_chunks.hpp"
#include "rle_registration.hpp"
#include "tarnel/fastlanes/fl_layout.hpp"
#include "tarnel/fastlanes/rle.hpp"

namespace tarnel::fastlanes {

namespace {

// Where each needed chunk's values lie, relative to the values child.
struct ChunkStarts {
  std::vector<uint64_t> starts;  // one per needed chunk, then the end of the last one
};

TarnelResult<std::vector<uint64_t>> read_offsets(const ArrayRef& offsets, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray executed, to_primitive(offsets, ctx));
  if (!ptype_is_unsigned_int(executed.ptype())) {
    return TarnelError::other(fmt::format("Unsupported ptype {}", executed.ptype()));
  }
  return match_each_unsigned_integer_ptype(executed.ptype(), [&]<class O>() {
    const std::span<const O> raw = executed.as_slice<O>();
    return std::vector<uint64_t>(raw.begin(), raw.end());
  });
}

// The starts of chunks [0, blocks) and the end of the last, each chunk
// checked; the starts are counted from entry 0, as the offsets are never
// rebased when chunks are cut off the front.
TarnelResult<ChunkStarts> chunk_starts(const std::vector<uint64_t>& offsets, uint64_t blocks, uint64_t values_len) {
  if (blocks > offsets.size()) {
    return TarnelError::other(fmt::format("RLE needs {} chunks, has {} value idx offsets", blocks, offsets.size()));
  }
  ChunkStarts out;
  if (blocks == 0) return out;
  out.starts.reserve(blocks + 1);
  const uint64_t base = offsets[0];
  for (uint64_t b = 0; b < blocks; ++b) {
    const std::optional<uint64_t> next =
        b + 1 < offsets.size() ? std::optional<uint64_t>(offsets[b + 1] - base) : std::nullopt;
    TN_ASSIGN_OR_RETURN(ChunkValues chunk, chunk_values(b, offsets[b] - base, next, values_len));
    out.starts.push_back(chunk.start);
    if (b + 1 == blocks) out.starts.push_back(chunk.end);
  }
  return out;
}

// Positions outside the rows and null rows may hold any index: they are
// kept inside their chunk. A row's index outside its chunk is a broken file.
struct RowsToCheck {
  uint64_t begin = 0;  // the rows' positions in the indices
  uint64_t end = 0;
  const Mask* valid = nullptr;  // over the indices' positions
};

template <class I>
TarnelResult<void> check_rows_in_chunk(const I* at, uint64_t count, uint64_t b, const RowsToCheck& rows) {
  const uint64_t base = b * FL_CHUNK_SIZE;
  const MaskValues* bits = rows.valid->values();
  for (uint64_t j = 0; j < FL_CHUNK_SIZE; ++j) {
    const uint64_t position = base + j;
    if (at[j] < count || position < rows.begin || position >= rows.end || rows.valid->all_false()) continue;
    if (bits == nullptr || bits->bit_buffer().value(position)) TN_TRY(check_run_index(at[j], count, b));
  }
  return ok();
}

template <class V, class I>
TarnelResult<void> decode_blocks(std::span<const V> values, std::span<const I> indices, const ChunkStarts& chunks,
                                 const RowsToCheck& rows, V* out) {
  const uint64_t blocks = chunks.starts.empty() ? 0 : chunks.starts.size() - 1;
  for (uint64_t b = 0; b < blocks; ++b) {
    const V* run_values = values.data() + chunks.starts[b];
    const uint64_t count = chunks.starts[b + 1] - chunks.starts[b];
    const I* at = indices.data() + b * FL_CHUNK_SIZE;
    V* dst = out + b * FL_CHUNK_SIZE;
    if (count == 1) {
      // One run fills the chunk; its indices are not read.
      std::fill(dst, dst + FL_CHUNK_SIZE, run_values[0]);
      continue;
    }
    I largest = 0;
    for (size_t j = 0; j < FL_CHUNK_SIZE; ++j) largest = at[j] > largest ? at[j] : largest;
    if (largest >= count) {
      TN_TRY(check_rows_in_chunk(at, count, b, rows));
      const I cap = static_cast<I>(count - 1);
      for (size_t j = 0; j < FL_CHUNK_SIZE; ++j) dst[j] = run_values[at[j] > cap ? cap : at[j]];
      continue;
    }
    for (size_t j = 0; j < FL_CHUNK_SIZE; ++j) dst[j] = run_values[at[j]];
  }
  return ok();
}

template <class V>
TarnelResult<PrimitiveArray> decompress_typed(const RLEArray& array, const PrimitiveArray& values,
                                              const PrimitiveArray& indices, const ChunkStarts& chunks, const RowsToCheck& rows,
                                              uint64_t blocks) {
  BufferMut<V> out = BufferMut<V>::with_capacity(blocks * FL_CHUNK_SIZE);
  const std::span<const V> typed = values.reinterpret_cast_(ptype_of<V>).template as_slice<V>();
  TarnelResult<void> decoded = indices.ptype() == PType::U8
                                   ? decode_blocks<V, uint8_t>(typed, indices.as_slice<uint8_t>(), chunks, rows,
                                                               out.spare_capacity().data())
                                   : decode_blocks<V, uint16_t>(typed, indices.as_slice<uint16_t>(), chunks, rows,
                                                                out.spare_capacity().data());
  TN_TRY(std::move(decoded));
  out.set_len(blocks * FL_CHUNK_SIZE);
  Buffer<V> window = std::move(out).freeze().slice(array.offset(), array.offset() + array.len());
  TN_ASSIGN_OR_RETURN(Validity validity, array.array().validity());
  return PrimitiveArray::from_buffer(std::move(window), std::move(validity))
      .reinterpret_cast_(array.array().dtype().as_ptype());
}

TarnelResult<std::optional<ArrayRef>> slice_kernel(const ArrayRef& child, uint64_t start, uint64_t end,
                                                   ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef out, RLEArray::from_array(child)->slice(start, end, ctx));
  return std::optional<ArrayRef>(std::move(out));
}

}  // namespace

TarnelResult<PrimitiveArray> rle_decompress(const RLEArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> offsets, read_offsets(array.values_idx_offsets(), ctx));
  // Every construction with checks admits only u8 and u16 indices; this is
  // tested before any value or index is read.
  const PType index_ptype = array.indices().dtype().as_ptype();
  if (index_ptype != PType::U8 && index_ptype != PType::U16) {
    tarnel_panic(TarnelError::other(fmt::format("Unsupported index type for RLE decoding: {}", index_ptype)));
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(array.values(), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray indices, to_primitive(array.indices(), ctx));
  if (indices.len() % FL_CHUNK_SIZE != 0) tarnel_stop("assertion failed: indices.len().is_multiple_of(FL_CHUNK_SIZE)");
  const uint64_t blocks = (array.offset() + array.len() + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  if (indices.len() < blocks * FL_CHUNK_SIZE) return TarnelError::other("RLE indices do not cover the rows");
  TN_ASSIGN_OR_RETURN(ChunkStarts chunks, chunk_starts(offsets, blocks, values.len()));
  TN_ASSIGN_OR_RETURN(Validity validity, indices.array().validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(indices.len(), ctx));
  const RowsToCheck rows{array.offset(), array.offset() + array.len(), &valid};
  switch (ptype_byte_width(values.ptype())) {
    case 1: return decompress_typed<uint8_t>(array, values, indices, chunks, rows, blocks);
    case 2: return decompress_typed<uint16_t>(array, values, indices, chunks, rows, blocks);
    case 4: return decompress_typed<uint32_t>(array, values, indices, chunks, rows, blocks);
    default: return decompress_typed<uint64_t>(array, values, indices, chunks, rows, blocks);
  }
}

// Whole chunks: the values from the first kept chunk's start to the next
// chunk's after the last kept one (or the end), read as two entries of the
// offsets each; an offset that points outside the values fails the slice.
TarnelResult<ArrayRef> RLEArray::slice(uint64_t start, uint64_t stop, ExecutionCtx& ctx) const {
  if (start > stop || stop > len()) return TarnelError::out_of_bounds(stop, start, len());
  const uint64_t first = (offset() + start) / FL_CHUNK_SIZE;
  const uint64_t last = (offset() + stop + FL_CHUNK_SIZE - 1) / FL_CHUNK_SIZE;
  const uint64_t chunks = values_idx_offsets().len();
  if (last > chunks || first >= chunks) return TarnelError::other("RLE slice outside its chunks");
  TN_ASSIGN_OR_RETURN(uint64_t value_start, values_idx_offset(first, ctx));
  uint64_t value_end = values().len();
  if (last < chunks) {
    TN_ASSIGN_OR_RETURN(value_end, values_idx_offset(last, ctx));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_values, values().slice(value_start, value_end));
  TN_ASSIGN_OR_RETURN(ArrayRef sliced_indices, indices().slice(first * FL_CHUNK_SIZE, last * FL_CHUNK_SIZE));
  TN_ASSIGN_OR_RETURN(ArrayRef chunk_offsets, values_idx_offsets().slice(first, last));
  return RLEArray::try_new(std::move(sliced_values), std::move(sliced_indices), std::move(chunk_offsets),
                           (offset() + start) % FL_CHUNK_SIZE, stop - start);
}

TarnelResult<ExecutionStep> RLE::execute(ArrayRef array, ExecutionCtx& ctx) {
  const RLEArray view = *RLEArray::from_array(std::move(array));
  TN_ASSIGN_OR_RETURN(PrimitiveArray decoded, rle_decompress(view, ctx));
  return ExecutionStep::finished(std::move(decoded).into_array());
}

void register_rle_slice(const EncodingTables& tables) {
  tables.execute_parent(Slice::id(), RLE::id(), registered_execute_parent_kernel<RLE, SliceExecuteAdaptor<EncodingKernel<RLE, &slice_kernel>>>());
}

}  // namespace tarnel::fastlanes

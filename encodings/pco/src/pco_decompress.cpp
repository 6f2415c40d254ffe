// Decompression of the rows a Pcodec array shows: the validity maps them to
// positions among the stored values, only the pages holding those positions
// are decoded (straight into one buffer), and the values are spread back
// over the rows.
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "pco_number_type.hpp"
#include "tarnel/pco/pco.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

namespace {

// A page that holds some of the wanted values.
struct NeededPage {
  size_t chunk;
  size_t index;  // in `pages`, counted across chunks
  uint64_t n_values;
};

}  // namespace

TarnelResult<ArrayRef> decompress(const PcoData& data, const Validity& unsliced_validity, ExecutionCtx& ctx) {
  const std::optional<NumberType> type = number_type_of(data.ptype);
  if (!type) return TarnelError::other(fmt::format("Pcodec does not support ptype {}", data.ptype));
  const uint64_t width = ptype_byte_width(data.ptype);
  uint64_t value_start = 0;
  uint64_t value_stop = 0;
  uint64_t valid_rows = 0;
  {
    TN_ASSIGN_OR_RETURN(Mask mask, unsliced_validity.to_logical(data.unsliced_n_rows, ctx));
    const uint64_t positions[2] = {data.slice_start, data.slice_stop};
    const std::vector<uint64_t> counts = mask.true_counts_before(positions);
    value_start = counts[0];
    value_stop = counts[1];
    valid_rows = mask.true_count();
  }
  TN_ASSIGN_OR_RETURN(FormatVersion version, parse_file_header(data.metadata.header));

  // The page counts are the file's claims: they must store exactly the valid
  // rows before any memory is sized by them, and the pages that overlap the
  // wanted values are chosen before the one output buffer is reserved. A
  // window of no rows may carry a validity that no longer counts the stored
  // values (a nullability cast of an empty slice); its pages are only read.
  uint64_t stored = 0;
  for (const PcoChunkInfo& chunk : data.metadata.chunks) {
    for (const PcoPageInfo& page : chunk.pages) stored += page.n_values;
  }
  if (data.slice_start != data.slice_stop && stored != valid_rows) {
    return TarnelError::other(
        fmt::format("Pcodec pages hold {} values but the array has {} valid rows", stored, valid_rows));
  }
  std::vector<NeededPage> needed;
  uint64_t seen = 0;
  uint64_t skipped = 0;
  uint64_t decoded_values = 0;
  size_t page_index = 0;
  const size_t chunks = std::min(data.chunk_metas.size(), data.metadata.chunks.size());
  for (size_t c = 0; c < chunks && seen < value_stop; ++c) {
    for (const PcoPageInfo& page : data.metadata.chunks[c].pages) {
      if (seen >= value_stop) break;
      seen += page.n_values;
      if (seen <= value_start) {
        skipped += page.n_values;
      } else {
        needed.push_back(NeededPage{c, page_index, page.n_values});
        decoded_values += page.n_values;
      }
      ++page_index;
    }
  }
  if (page_index > data.pages.size()) return TarnelError::other("page count does not match metadata");
  if (seen < value_stop) {
    return TarnelError::other(fmt::format("Pcodec pages hold {} values but {} are needed", seen, value_stop));
  }

  TN_ASSIGN_OR_RETURN(BufferMut<uint8_t> out,
                      BufferMut<uint8_t>::try_with_capacity_aligned(decoded_values * width, Alignment(width)));
  std::optional<ChunkDecoder> decoder;
  size_t decoder_chunk = 0;
  for (const NeededPage& page : needed) {
    if (!decoder || decoder_chunk != page.chunk) {
      decoder.reset();
      TN_ASSIGN_OR_RETURN(ChunkDecoder opened,
                          ChunkDecoder::open(version, *type, data.chunk_metas[page.chunk].as_slice()));
      decoder.emplace(std::move(opened));
      decoder_chunk = page.chunk;
    }
    const size_t at = out.len();
    out.set_len(at + page.n_values * width);
    TN_TRY(decoder->decode_page(data.pages[page.index].as_slice(), page.n_values, out.data() + at));
  }
  const ByteBuffer decoded = std::move(out).freeze();
  const ByteBuffer values = value_start == value_stop
                                ? ByteBuffer::empty_aligned(Alignment(width))
                                : decoded.slice((value_start - skipped) * width, (value_stop - skipped) * width);
  TN_ASSIGN_OR_RETURN(Validity shown, slice_validity(unsliced_validity, data.slice_start, data.slice_stop));
  TN_ASSIGN_OR_RETURN(PrimitiveArray result, PrimitiveArray::from_valid_values(values, data.ptype, shown,
                                                                               data.slice_stop - data.slice_start, ctx));
  return std::move(result).into_array();
}

TarnelResult<ExecutionStep> Pco::execute(ArrayRef array, ExecutionCtx& ctx) {
  const Validity unsliced = window_unsliced_validity(array.slots().span(), array.dtype());
  TN_ASSIGN_OR_RETURN(ArrayRef out, decompress(array.data<Pco>(), unsliced, ctx));
  return ExecutionStep::finished(std::move(out));
}

TarnelResult<Scalar> Pco::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const Validity unsliced = window_unsliced_validity(array.slots().span(), array.dtype());
  TN_ASSIGN_OR_RETURN(ArrayRef row, decompress(data.slice(index, index + 1), unsliced, ctx));
  return row.scalar_at(0, ctx);
}

}  // namespace tarnel::pco

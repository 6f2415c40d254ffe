// Decompression of the rows a Pcodec array shows: the validity maps them to
// positions among the stored values, only the pages holding those positions
// are decoded (straight into one buffer), and the values are spread back
// over the rows.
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

TarnelResult<ArrayRef> decompress(const PcoData& data, const Validity& unsliced_validity, ExecutionCtx& ctx) {
  const std::optional<NumberType> type = number_type_of(data.ptype);
  if (!type) return TarnelError::other(fmt::format("Pcodec does not support ptype {}", data.ptype));
  const uint64_t width = ptype_byte_width(data.ptype);
  uint64_t value_start = 0;
  uint64_t value_stop = 0;
  {
    TN_ASSIGN_OR_RETURN(Mask mask, unsliced_validity.to_logical(data.unsliced_n_rows, ctx));
    const uint64_t positions[2] = {data.slice_start, data.slice_stop};
    const std::vector<uint64_t> counts = mask.true_counts_before(positions);
    value_start = counts[0];
    value_stop = counts[1];
  }
  TN_ASSIGN_OR_RETURN(FormatVersion version, parse_file_header(data.metadata.header));

  BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned((value_stop - value_start) * width,
                                                                     Alignment(width));
  uint64_t seen = 0;
  uint64_t skipped = 0;
  size_t page_index = 0;
  const size_t chunks = std::min(data.chunk_metas.size(), data.metadata.chunks.size());
  for (size_t c = 0; c < chunks; ++c) {
    std::optional<ChunkDecoder> decoder;
    for (const PcoPageInfo& page : data.metadata.chunks[c].pages) {
      if (seen >= value_stop) break;
      seen += page.n_values;
      if (seen <= value_start) {
        skipped += page.n_values;
        ++page_index;
        continue;
      }
      if (!decoder) {
        TN_ASSIGN_OR_RETURN(ChunkDecoder opened, ChunkDecoder::open(version, *type, data.chunk_metas[c].as_slice()));
        decoder.emplace(std::move(opened));
      }
      const size_t at = out.len();
      out.reserve(uint64_t{page.n_values} * width);
      out.set_len(at + uint64_t{page.n_values} * width);
      TN_TRY(decoder->decode_page(data.pages[page_index].as_slice(), page.n_values, out.data() + at));
      ++page_index;
    }
  }
  if (seen < value_stop) {
    return TarnelError::other(fmt::format("Pcodec pages hold {} values but {} are needed", seen, value_stop));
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

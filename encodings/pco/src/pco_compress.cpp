// Compression of a primitive array: its valid values, in chunks of at most
// 262,144, each compressed by the codec into a metadata buffer and pages.
#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/mask/mask.hpp>

#include "pco_number_type.hpp"
#include "tarnel/pco/pco.hpp"
#include "tarnel/pco/pco_codec.hpp"

namespace tarnel::pco {

namespace {

// An upper bound, not a fixed size: 600,000 valid values make chunks of 262,144, 262,144 and
// 75,712.
constexpr uint64_t kChunkValues = 262144;

ByteBuffer to_buffer(const std::vector<uint8_t>& bytes) {
  return Buffer<uint8_t>::copy_from(std::span<const uint8_t>(bytes));
}

}  // namespace

// Filters the array down to its valid rows, then cuts the packed values into chunks. The result
// carries no validity, so a caller has to keep that beside it, as from_primitive does.
TarnelResult<PcoData> PcoData::compress(const ArrayRef& array, uint32_t level, uint64_t values_per_page,
                                        ExecutionCtx& ctx) {
  if (!array.dtype().is_primitive()) {
    return TarnelError::invalid_argument(fmt::format("Pcodec compresses primitive arrays, got {}", array.dtype()));
  }
  const PType ptype = array.dtype().as_ptype();
  const std::optional<NumberType> type = number_type_of(ptype);
  if (!type) return TarnelError::invalid_argument(fmt::format("Pcodec does not support ptype {}", ptype));
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(array.len(), ctx));
  // Only the valid rows' values are stored.
  TN_ASSIGN_OR_RETURN(ArrayRef valid_rows, array.filter(valid));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(valid_rows, ctx));
  const size_t width = ptype_byte_width(ptype);
  // Has to outlive the loop, which hands the codec raw pointers into it.
  const ByteBuffer kept = values.buffer().to_host();
  const uint64_t n = values.array().len();

  PcoData data;
  data.ptype = ptype;
  // Counts rows, nulls included, while the pages count values: 10 rows with 4 nulls give 10 here
  // and pages adding up to 6.
  data.unsliced_n_rows = array.len();
  data.slice_stop = array.len();
  // Set even when there are no valid values and so no chunks, because decompress parses it before
  // it looks at the pages.
  data.metadata.header = file_header();
  for (uint64_t start = 0; start < n; start += kChunkValues) {
    const uint64_t count = std::min(kChunkValues, n - start);
    TN_ASSIGN_OR_RETURN(EncodedChunk chunk,
                        compress_chunk(*type, kept.data() + start * width, count, level, values_per_page));
    data.chunk_metas.push_back(to_buffer(chunk.meta));
    PcoChunkInfo info;
    for (size_t p = 0; p < chunk.pages.size(); ++p) {
      data.pages.push_back(to_buffer(chunk.pages[p]));
      // Pages and counts are appended in step; readers find a page by counting through these
      // entries across chunks.
      info.pages.push_back(PcoPageInfo{chunk.page_counts[p]});
    }
    data.metadata.chunks.push_back(std::move(info));
  }
  return data;
}

// The validity is taken from the source array, since the compressed data alone cannot tell which
// rows its values belong to.
TarnelResult<ArrayRef> PcoArray::from_primitive(const ArrayRef& array, uint32_t level, uint64_t values_per_page,
                                                ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PcoData data, PcoData::compress(array, level, values_per_page, ctx));
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return try_new(array.dtype(), std::move(data), validity);
}

}  // namespace tarnel::pco

// The Pcodec array: its metadata messages, the checks every constructor
// runs, the buffers and their names, and the record's text, hash and
// equality.
#include "tarnel/pco/pco.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/adapter_impl.hpp>
#include <tarnel/array/arrays/slice/row_window.hpp>
#include <tarnel/array/buffer/handle_eq.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/proto/encode.hpp>

namespace tarnel::pco {

namespace {

// The field numbers in these three schemas identify the fields in stored metadata, so changing one
// makes existing metadata unreadable.
constexpr auto kPageSchema = proto::message_schema<PcoPageInfo>(
    "PcoPageInfo", proto::implicit_field<proto::codec::Uint32>(1, "n_values", &PcoPageInfo::n_values));

constexpr auto kChunkSchema = proto::message_schema<PcoChunkInfo>(
    "PcoChunkInfo", proto::repeated_field<proto::codec::Message<PcoPageInfo>>(1, "pages", &PcoChunkInfo::pages));

constexpr auto kMetadataSchema = proto::message_schema<PcoMetadata>(
    "PcoMetadata", proto::implicit_field<proto::codec::Bytes>(1, "header", &PcoMetadata::header),
    proto::repeated_field<proto::codec::Message<PcoChunkInfo>>(2, "chunks", &PcoMetadata::chunks));

const char* nullability_text(Nullability n) { return n == Nullability::Nullable ? "?" : ""; }

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(PcoPageInfo, kPageSchema)
TARNEL_PROTO_DEFINE_MESSAGE(PcoChunkInfo, kChunkSchema)
TARNEL_PROTO_DEFINE_MESSAGE(PcoMetadata, kMetadataSchema)

void PcoPageInfo::fmt_debug(DebugWriter& w) const { w.record("PcoPageInfo").field("n_values", n_values).finish(); }
void PcoChunkInfo::fmt_debug(DebugWriter& w) const { w.record("PcoChunkInfo").field("pages", pages).finish(); }
void PcoMetadata::fmt_debug(DebugWriter& w) const {
  w.record("PcoMetadata").field("header", header).field("chunks", chunks).finish();
}

std::vector<uint8_t> encode_pco_metadata(const PcoMetadata& metadata) { return proto::encode_to_vec(metadata); }

// Has to accept the same types as number_type_of: a type accepted here but missing there would
// pass validate and then fail in decompress. The 8-bit integers fall to the default.
bool is_supported_ptype(PType ptype) {
  switch (ptype) {
    case PType::U16:
    case PType::U32:
    case PType::U64:
    case PType::I16:
    case PType::I32:
    case PType::I64:
    case PType::F16:
    case PType::F32:
    case PType::F64: return true;
    default: return false;
  }
}

// Checks the parts against each other without decoding a page. The order matters: the dtype is
// known to be primitive before as_ptype is called on it, and the slice range is known to be
// ordered before its length is computed.
TarnelResult<void> PcoData::validate(const PcoData& data, const DType& dtype, uint64_t len, const Validity& validity) {
  if (!is_supported_ptype(data.ptype)) {
    return TarnelError::other(fmt::format("Pcodec does not support ptype {}", data.ptype));
  }
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("Pcodec needs a primitive dtype, got {}", dtype));
  if (dtype.as_ptype() != data.ptype) {
    return TarnelError::other(fmt::format("expected ptype {}, got {}", data.ptype, dtype.as_ptype()));
  }
  if (validity.nullability() != dtype.nullability()) {
    return TarnelError::other(fmt::format("expected nullability {}, got {}", nullability_text(validity.nullability()),
                                          nullability_text(dtype.nullability())));
  }
  // Together these give slice_start <= slice_stop <= unsliced_n_rows, so the subtraction below
  // cannot wrap. A window 2..5 of 10 rows passes and must come with a len of 3.
  if (data.slice_start > data.slice_stop || data.slice_stop > data.unsliced_n_rows) {
    return TarnelError::other(fmt::format("invalid slice range {}..{} for {} rows", data.slice_start,
                                          data.slice_stop, data.unsliced_n_rows));
  }
  if (data.slice_stop - data.slice_start != len) {
    return TarnelError::other(fmt::format("expected len {}, got {}", len, data.slice_stop - data.slice_start));
  }
  // The validity covers the rows before slicing, not the window: decompress counts valid rows from
  // row 0 to find where the window's values start.
  if (validity.is_array() && validity.array().len() != data.unsliced_n_rows) {
    return TarnelError::other(
        fmt::format("expected validity len {}, got {}", data.unsliced_n_rows, validity.array().len()));
  }
  // Chunk c is decoded with chunk_metas[c], so the two lists must run in parallel.
  if (data.chunk_metas.size() != data.metadata.chunks.size()) {
    return TarnelError::other(
        fmt::format("expected {} chunk metas, got {}", data.metadata.chunks.size(), data.chunk_metas.size()));
  }
  uint64_t pages = 0;
  uint64_t values = 0;
  for (const PcoChunkInfo& chunk : data.metadata.chunks) {
    pages += chunk.pages.size();
    for (const PcoPageInfo& page : chunk.pages) values += page.n_values;
  }
  if (data.pages.size() != pages) return TarnelError::other("page count does not match metadata");
  // Only valid rows are stored, all of them: other counts would size decoding
  // by values no row can use, or leave rows without values. The valid rows
  // of an Array validity are counted when the values are decoded; an array
  // of no rows may be a nullability cast whose validity no longer counts them.
  if (values > data.unsliced_n_rows) {
    return TarnelError::other(
        fmt::format("page value counts add up to {} but the array has {} rows", values, data.unsliced_n_rows));
  }
  // The pages store the values of the unsliced rows, hence unsliced_n_rows and not len. With 10
  // rows and a window of 3, the pages must add up to 10, or to 0 when all rows are invalid.
  if (!validity.is_array() && len > 0) {
    const uint64_t valid = validity.kind() == Validity::Kind::AllInvalid ? 0 : data.unsliced_n_rows;
    if (values != valid) {
      return TarnelError::other(
          fmt::format("page value counts add up to {} but the array has {} valid rows", values, valid));
    }
  }
  return ok();
}

// The bounds are relative to the current window: slicing 10..20 by 2..5 gives 12..15. Buffers,
// metadata and unsliced_n_rows stay as they were, so no page is decoded or cut. The range is not
// checked here; that is left to validate or the caller.
PcoData PcoData::slice(uint64_t start, uint64_t stop) const {
  PcoData out = *this;
  out.slice_start = slice_start + start;
  out.slice_stop = slice_start + stop;
  return out;
}

void PcoData::fmt_debug(DebugWriter& w) const {
  w.record("PcoData")
      .field("chunk_metas", chunk_metas)
      .field("pages", pages)
      .field("metadata", metadata)
      .field("ptype", ptype)
      .field("unsliced_n_rows", unsliced_n_rows)
      .field("slice_start", slice_start)
      .field("slice_stop", slice_stop)
      .finish();
}

Id Pco::id() {
  static constinit IdCell cell{"tarnel.pco"};
  return Id::intern_static(cell);
}

// The validity passed in must describe all unsliced_n_rows rows even when data shows a smaller
// window, as validate compares its length with that count.
TarnelResult<ArrayRef> PcoArray::try_new(DType dtype, PcoData data, const Validity& unsliced_validity) {
  return try_new_row_window<Pco>(std::move(dtype), std::move(data), unsliced_validity);
}

// Indexes run through the chunk metas first and then the pages: with 2 metas and 3 pages, index 1
// is chunk_meta_1 and index 2 is page_0. The index is not checked against the page count.
std::string PcoArray::buffer_name(const PcoData& data, size_t index) {
  if (index < data.chunk_metas.size()) return fmt::format("chunk_meta_{}", index);
  return fmt::format("page_{}", index - data.chunk_metas.size());
}

// Uses the same numbering as buffer_name, but stops on an index past the last page.
BufferHandle PcoArray::buffer(const PcoData& data, size_t index) {
  const size_t count = data.chunk_metas.size() + data.pages.size();
  if (index >= count) tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", count, index));
  if (index < data.chunk_metas.size()) return BufferHandle(data.chunk_metas[index]);
  return BufferHandle(data.pages[index - data.chunk_metas.size()]);
}

// Metas before pages is the order that with_buffers, PcoPlugin::build and the row fetch ranges
// also count on; change it in all of them or in none.
std::vector<BufferHandle> Pco::buffers(const Data& data) {
  std::vector<BufferHandle> out;
  out.reserve(data.chunk_metas.size() + data.pages.size());
  for (const ByteBuffer& b : data.chunk_metas) out.emplace_back(b);
  for (const ByteBuffer& b : data.pages) out.emplace_back(b);
  return out;
}

std::vector<std::string> Pco::buffer_names(const Data& data) {
  std::vector<std::string> out;
  const size_t count = data.chunk_metas.size() + data.pages.size();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) out.push_back(PcoArray::buffer_name(data, i));
  return out;
}

// Splits the new buffers at the old number of chunk metas, so they must arrive in the order
// buffers() gives. Metadata, ptype and window are carried over from data. The work is done on a
// copy, so a buffer that cannot be brought to the host leaves data as it was.
TarnelResult<PcoData> Pco::with_buffers(const Data& data, const ArrayRef&, std::vector<BufferHandle> buffers) {
  const size_t chunk_metas_len = data.chunk_metas.size();
  if (buffers.size() < chunk_metas_len) return TarnelError::assertion_failed("buffers.len() >= chunk_metas_len");
  PcoData out = data;
  out.chunk_metas.clear();
  out.pages.clear();
  for (size_t i = 0; i < buffers.size(); ++i) {
    TN_ASSIGN_OR_RETURN(ByteBuffer host, buffers[i].try_to_host());
    (i < chunk_metas_len ? out.chunk_metas : out.pages).push_back(std::move(host));
  }
  return out;
}

void Pco::fmt_metadata(const Data& data, std::string& out) {
  out += fmt::format("ptype: {}, nrows: {}, slice: {}..{}", data.ptype, data.unsliced_n_rows, data.slice_start,
                     data.slice_stop);
}

// Feeds in the fields that eq compares, with the caller's precision, so that equal data hashes
// alike. A field added here but not to eq would break that.
void Pco::hash(const Data& data, Hasher& h, EqPrecision precision) {
  h.write_u64(data.unsliced_n_rows);
  h.write_u64(data.slice_start);
  h.write_u64(data.slice_stop);
  hash_buffers(data.chunk_metas, h, precision);
  hash_buffers(data.pages, h, precision);
}

// The row counts and the window come first, so differing arrays can be told apart without looking
// at their buffers.
bool Pco::eq(const Data& a, const Data& b, EqPrecision precision) {
  return a.unsliced_n_rows == b.unsliced_n_rows && a.slice_start == b.slice_start && a.slice_stop == b.slice_stop &&
         buffers_eq(a.chunk_metas, b.chunk_metas, precision) && buffers_eq(a.pages, b.pages, precision);
}

}  // namespace tarnel::pco

namespace tarnel {
// The encoding's table of operations, made once here.
template struct VTableAdapter<pco::Pco>;
}  // namespace tarnel

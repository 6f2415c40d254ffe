#pragma once
// Pcodec arrays ("tarnel.pco"): a primitive column of u16, u32, u64, i16,
// i32, i64, f16, f32 or f64 whose valid values are compressed by the Pco
// codec in chunks of at most 262,144 values, each chunk a metadata buffer and
// pages of their own. Slot 0 ("validity") holds the validity of every
// unsliced row. An array shows the window [slice_start, slice_stop) of the
// unsliced rows; slicing moves the window and never touches the pages, and
// decompression decodes only the pages that hold the window's values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/arrays/slice/row_window.hpp>
#include <tarnel/buffer/buffer.hpp>
#include <tarnel/proto/schema.hpp>

namespace tarnel::pco {

// ---- Metadata (protocol-buffer messages) ----------------------------------------
struct PcoPageInfo {
  uint32_t n_values = 0;
  TARNEL_PROTO_MESSAGE(PcoPageInfo);
  void fmt_debug(DebugWriter& w) const;
};

struct PcoChunkInfo {
  std::vector<PcoPageInfo> pages;
  TARNEL_PROTO_MESSAGE(PcoChunkInfo);
  void fmt_debug(DebugWriter& w) const;
};

struct PcoMetadata {
  std::vector<uint8_t> header;
  std::vector<PcoChunkInfo> chunks;
  TARNEL_PROTO_MESSAGE(PcoMetadata);
  void fmt_debug(DebugWriter& w) const;
};

std::vector<uint8_t> encode_pco_metadata(const PcoMetadata& metadata);

// ---- The data record -------------------------------------------------------------
struct PcoData {
  std::vector<ByteBuffer> chunk_metas;
  std::vector<ByteBuffer> pages;
  PcoMetadata metadata;
  PType ptype = PType::I32;
  uint64_t unsliced_n_rows = 0;
  uint64_t slice_start = 0;
  uint64_t slice_stop = 0;

  // The checks every constructor runs, in order; the first failure decides.
  static TarnelResult<void> validate(const PcoData& data, const DType& dtype, uint64_t len, const Validity& validity);
  // A copy (buffers shared) showing [slice_start + start, slice_start + stop).
  PcoData slice(uint64_t start, uint64_t stop) const;
  bool is_whole() const { return slice_start == 0 && slice_stop == unsliced_n_rows; }

  // Compresses the valid values of a primitive array (pco_compress.cpp).
  static TarnelResult<PcoData> compress(const ArrayRef& array, uint32_t level, uint64_t values_per_page,
                                        ExecutionCtx& ctx);

  void fmt_debug(DebugWriter& w) const;
};

// The nine types the codec serves here.
bool is_supported_ptype(PType ptype);

// The encoding's traits, from which its table of operations is made; the
// checks, the window's validity and the slot's name come from
// `RowWindowTraits`.
struct Pco : RowWindowTraits<PcoData> {
  using Data = PcoData;
  static constexpr std::string_view type_name = "tarnel_pco::PcoVTable";
  static Id id();

  // Decodes only the page that holds the row.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // The chunk metadata buffers, then the pages.
  static std::vector<BufferHandle> buffers(const Data& data);
  static std::vector<std::string> buffer_names(const Data& data);
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  // "ptype: i32, nrows: 1000, slice: 10..20"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Slices move the window; casts change only the nullability (pco_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decompression of the shown rows (pco_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class PcoArray {
 public:
  static Id id() { return Pco::id(); }

  // Validates, then puts the validity of the unsliced rows into slot 0.
  static TarnelResult<ArrayRef> try_new(DType dtype, PcoData data, const Validity& unsliced_validity);
  // Compresses a primitive array of a supported type: chunks of at most
  // 262,144 valid values in pages of at most `values_per_page` (0: one page
  // per chunk).
  static TarnelResult<ArrayRef> from_primitive(const ArrayRef& array, uint32_t level, uint64_t values_per_page,
                                               ExecutionCtx& ctx);

  static TarnelResult<ArrayRef> slice(const ArrayRef& array, uint64_t start, uint64_t stop);
  // Another nullability of the same type, without decompressing; none otherwise.
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target);

  // "chunk_meta_{}" for the chunk metadata buffers, then "page_{}"; no upper bound is checked.
  static std::string buffer_name(const PcoData& data, size_t index);
  // Stops at or past the number of buffers.
  static BufferHandle buffer(const PcoData& data, size_t index);
};

// The rows [slice_start, slice_stop) of a record as a primitive array,
// decoding only the pages that hold their values.
TarnelResult<ArrayRef> decompress(const PcoData& data, const Validity& unsliced_validity, ExecutionCtx& ctx);

}  // namespace tarnel::pco

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::pco::Pco>::table;

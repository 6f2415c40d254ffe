#pragma once
// Zstd arrays ("tarnel.zstd"): a primitive, Utf8 or Binary column stored as
// independent zstd frames, optionally compressed against one shared
// dictionary. The frames hold only the values of the valid rows, in row
// order: primitive values as their little-endian bytes, strings and binaries
// as a 4-byte little-endian length followed by the bytes. Slot 0
// ("validity") holds the validity of every unsliced row. An array shows the
// window [slice_start, slice_stop) of the unsliced rows; slicing moves the
// window and never touches the frames.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/arrays/slice/row_window.hpp>
#include <tarnel/buffer/buffer.hpp>
#include <tarnel/proto/schema.hpp>

namespace tarnel::zstd {

// ---- Metadata (protocol-buffer messages) ----------------------------------------
struct ZstdFrameMetadata {
  uint64_t uncompressed_size = 0;
  // 0: not recorded; readers take uncompressed_size / value width.
  uint64_t n_values = 0;
  TARNEL_PROTO_MESSAGE(ZstdFrameMetadata);
  void fmt_debug(DebugWriter& w) const;
};

struct ZstdMetadata {
  uint32_t dictionary_size = 0;
  std::vector<ZstdFrameMetadata> frames;
  TARNEL_PROTO_MESSAGE(ZstdMetadata);
  void fmt_debug(DebugWriter& w) const;
};

std::vector<uint8_t> encode_zstd_metadata(const ZstdMetadata& metadata);

// ---- The data record -------------------------------------------------------------
struct ZstdData {
  std::optional<ByteBuffer> dictionary;
  std::vector<ByteBuffer> frames;
  ZstdMetadata metadata;
  uint64_t unsliced_n_rows = 0;
  uint64_t slice_start = 0;
  uint64_t slice_stop = 0;

  // The checks every constructor runs, in order; the first failure decides.
  static TarnelResult<void> validate(const ZstdData& data, const DType& dtype, uint64_t len, const Validity& validity);
  // A copy (buffers shared) showing [slice_start + start, slice_start + stop).
  ZstdData with_slice(uint64_t start, uint64_t stop) const;
  bool is_whole() const { return slice_start == 0 && slice_stop == unsliced_n_rows; }

  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made; the
// checks, the window's validity and the slot's name come from
// `RowWindowTraits`.
struct Zstd : RowWindowTraits<ZstdData> {
  using Data = ZstdData;
  static constexpr std::string_view type_name = "tarnel_zstd::ZstdVTable";
  static Id id();

  // Decompresses only the frame that holds the row.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // The dictionary (when present), then the frames.
  static std::vector<BufferHandle> buffers(const Data& data);
  static std::vector<std::string> buffer_names(const Data& data);
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  // "nrows: 1000, slice: 10..20"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Slices move the window; casts change only the nullability (zstd_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decompression of the shown rows (zstd_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class ZstdArray {
 public:
  static Id id() { return Zstd::id(); }

  // Validates, then puts the validity of the unsliced rows into slot 0.
  static TarnelResult<ArrayRef> try_new(DType dtype, ZstdData data, const Validity& unsliced_validity);

  // Compresses a Utf8 or Binary view array: frames of `values_per_frame`
  // valid values (0: one frame), no dictionary (zstd_compress.cpp).
  static TarnelResult<ArrayRef> compress_binary(const ArrayRef& array, int32_t level, uint64_t values_per_frame,
                                                ExecutionCtx& ctx);
  // The same for a primitive array: each value's little-endian bytes.
  static TarnelResult<ArrayRef> compress_primitive(const ArrayRef& array, int32_t level, uint64_t values_per_frame,
                                                   ExecutionCtx& ctx);

  // A zstd array over the same frames showing rows [start, stop) of `array`.
  static TarnelResult<ArrayRef> slice(const ArrayRef& array, uint64_t start, uint64_t stop);
  // Another nullability of the same type, without decompressing; none otherwise.
  static TarnelResult<std::optional<ArrayRef>> cast(const ArrayRef& array, const DType& target);

  // "dictionary" for the dictionary, "frame_{}" for frames; no upper bound is checked.
  static std::string buffer_name(const ZstdData& data, size_t index);
  // Stops at or past the number of buffers.
  static BufferHandle buffer(const ZstdData& data, size_t index);
};

// The rows [slice_start, slice_stop) of a record as a canonical array (a
// constant null array when every shown row of a string column is null),
// decompressing only the frames that hold them.
TarnelResult<ArrayRef> decompress(const ZstdData& data, const DType& dtype, const Validity& unsliced_validity,
                                  ExecutionCtx& ctx);

// The byte width of one value in the frames: the PType's width, 1 for strings.
uint64_t value_width(const DType& dtype);

// The compressed record from already-gathered value bytes, cut at
// `value_starts` (the byte offset of every value, in order) into frames of
// `values_per_frame` values; a dictionary is trained when asked and there are
// at least 8 frames.
TarnelResult<ZstdData> compress_values(ByteBuffer values, std::span<const uint64_t> value_starts, int32_t level,
                                       uint64_t values_per_frame, bool with_dictionary, uint64_t unsliced_n_rows);

}  // namespace tarnel::zstd

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::zstd::Zstd>::table;

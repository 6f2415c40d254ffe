// Compression into zstd frames: the valid values are gathered into one
// buffer (strings with a 4-byte length before each), cut into frames of a
// fixed number of values, and every frame is compressed on its own by one
// compression context, against a dictionary trained from the frames when
// asked.
#include <algorithm>
#include <cstring>
#include <limits>

#include <zdict.h>
#include <zstd.h>

#include <fmt/format.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "zstd_errors.hpp"
#include "tarnel/zstd/zstd.hpp"

namespace tarnel::zstd {

namespace {

// Turns columns into zstd frames that can each be decompressed without the others.
// `compress_binary` and `compress_primitive` gather the valid rows' bytes into one buffer and note
// where each value starts; `compress_values` cuts that buffer at those offsets, trains a
// dictionary if asked, and compresses piece by piece. Null rows leave no bytes behind, so the
// original validity is handed to `try_new` along with the record to place the values back in their
// rows.
constexpr size_t kMinDictionaryFrames = 8;
constexpr size_t kMinDictionarySize = 256;
constexpr size_t kMaxDictionarySize = 102400;

// Lets a `unique_ptr` own the context, so it is freed on the early error returns as well.
struct ContextDeleter {
  void operator()(ZSTD_CCtx* cctx) const { ZSTD_freeCCtx(cctx); }
};

// Uses each frame's uncompressed bytes as one training sample. The trainer expects the samples
// back to back, so `sample_sizes` must add up to the length of `values`.
TarnelResult<ByteBuffer> train_dictionary(const ByteBuffer& values, std::span<const size_t> sample_sizes) {
  // Aims at one percent of the data, within the limits: 1,000,000 bytes give 10,000, while 10,000
  // bytes give 100, raised to 256.
  const size_t capacity = std::clamp<size_t>(values.len() / 100, kMinDictionarySize, kMaxDictionarySize);
  std::vector<uint8_t> dictionary(capacity);
  const size_t trained = ZDICT_trainFromBuffer(dictionary.data(), capacity, values.data(), sample_sizes.data(),
                                               static_cast<unsigned>(sample_sizes.size()));
  if (ZDICT_isError(trained)) {
    return TarnelError::io_message(ZDICT_getErrorName(trained)).with_context("while training dictionary");
  }
  // The trainer may fill less than the capacity; the unused tail must not become part of the
  // dictionary.
  dictionary.resize(trained);
  return Buffer<uint8_t>::copy_from(std::span<const uint8_t>(dictionary));
}

}  // namespace

TarnelResult<ZstdData> compress_values(ByteBuffer values, std::span<const uint64_t> value_starts, int32_t level,
                                       uint64_t values_per_frame, bool with_dictionary, uint64_t unsliced_n_rows) {
  const uint64_t n = value_starts.size();
  // The lower limit of 1 keeps the division below valid when there are no values; the result is
  // then zero frames.
  const uint64_t per_frame = values_per_frame == 0 ? std::max<uint64_t>(n, 1) : values_per_frame;
  // Rounds up so that a short last frame is counted: 10 values at 4 per frame give 13 / 4 = 3
  // frames, holding 4, 4 and 2 values.
  const uint64_t n_frames = (n + per_frame - 1) / per_frame;

  std::vector<size_t> frame_sizes;
  frame_sizes.reserve(n_frames);
  for (uint64_t k = 0; k < n_frames; ++k) {
    const uint64_t begin = value_starts[k * per_frame];
    // A frame ends where the next one's first value starts, and the last ends with the buffer. For
    // "ab", "cde" and "f" with their lengths, the starts are 0, 6 and 13 of 18 bytes; two values
    // per frame give sizes 13 and 5.
    const uint64_t end = k + 1 < n_frames ? value_starts[(k + 1) * per_frame] : values.len();
    frame_sizes.push_back(end - begin);
  }

  ZstdData data;
  data.unsliced_n_rows = unsliced_n_rows;
  // A new record shows all its rows; `slice_start` is already 0.
  data.slice_stop = unsliced_n_rows;
  if (with_dictionary && n_frames >= kMinDictionaryFrames) {
    TN_ASSIGN_OR_RETURN(ByteBuffer dictionary, train_dictionary(values, frame_sizes));
    if (dictionary.len() > std::numeric_limits<uint32_t>::max()) return TarnelError::from_try_from_int();
    // `ZstdData::validate` compares this with the buffer's length, so the two are set together.
    data.metadata.dictionary_size = static_cast<uint32_t>(dictionary.len());
    data.dictionary = std::move(dictionary);
  }

  std::unique_ptr<ZSTD_CCtx, ContextDeleter> cctx(ZSTD_createCCtx());
  if (!cctx) return TarnelError::io_message("Allocation error : not enough memory");
  TN_TRY(zstd_check(ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level)));
  // An empty buffer stands in when nothing was trained, and loading zero bytes leaves the context
  // without a dictionary. Level and dictionary stay set in the context, so one setup serves all
  // the frames below.
  const ByteBuffer& dictionary = data.dictionary ? *data.dictionary : ByteBuffer();
  // Loaded into the context: the one-shot call of the context API uses it.
  TN_TRY(zstd_check(ZSTD_CCtx_loadDictionary(cctx.get(), dictionary.data(), dictionary.len())));

  data.frames.reserve(n_frames);
  data.metadata.frames.reserve(n_frames);
  uint64_t offset = 0;
  for (uint64_t k = 0; k < n_frames; ++k) {
    const size_t size = frame_sizes[k];
    // `ZSTD_compressBound` is the worst case, as data that does not compress grows slightly; with
    // less room the call could fail.
    BufferMut<uint8_t> out = BufferMut<uint8_t>::with_capacity_aligned(ZSTD_compressBound(size), Alignment(1));
    const size_t written = ZSTD_compress2(cctx.get(), out.data(), out.capacity(), values.data() + offset, size);
    if (ZSTD_isError(written)) {
      return TarnelError::io_message(ZSTD_getErrorName(written)).with_context("while compressing");
    }
    // The compressor wrote through the raw pointer, so the buffer learns its length only here,
    // before it is frozen.
    out.set_len(written);
    data.frames.push_back(std::move(out).freeze());
    // `size` is the length before compression. The minimum matters for the last frame: with 10
    // values at 4 per frame, k = 2 records min(4, 10 - 8) = 2.
    data.metadata.frames.push_back(
        ZstdFrameMetadata{.uncompressed_size = size, .n_values = std::min(per_frame, n - k * per_frame)});
    offset += size;
  }
  return data;
}

// Rows "a", null, "bc" become 11 bytes with starts 0 and 5, while the record still counts 3
// unsliced rows. With no valid row the buffer stays empty and no frame is made.
TarnelResult<ArrayRef> ZstdArray::compress_binary(const ArrayRef& array, int32_t level, uint64_t values_per_frame,
                                                  ExecutionCtx& ctx) {
  if (!array.dtype().is_utf8() && !array.dtype().is_binary()) {
    return TarnelError::invalid_argument(fmt::format("zstd string compression needs Utf8 or Binary, got {}",
                                                     array.dtype()));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(array, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(array.len(), ctx));

  const std::span<const BinaryView> all_views = views.views();
  const uint64_t n = valid.true_count();
  BufferMut<uint8_t> bytes = BufferMut<uint8_t>::with_capacity_aligned(0, Alignment(1));
  std::vector<uint64_t> starts;
  starts.reserve(n);
  if (n > 0) {
    uint64_t total = 4 * n;
    // Adds the lengths of all views, null rows included, so with nulls this is an upper estimate
    // that needs no walk over the mask.
    for (uint64_t i = 0; i < all_views.size(); ++i) total += all_views[i].len();
    bytes.reserve(total);
    auto append = [&](uint64_t row) {
      const BinaryView& view = all_views[row];
      const uint32_t len = view.len();
      // Points at the length prefix, not at the string's first byte, so a frame cut here begins
      // with a complete value.
      starts.push_back(bytes.len());
      uint8_t prefix[4];
      std::memcpy(prefix, &len, 4);
      bytes.extend_from_slice(std::span<const uint8_t>(prefix, 4));
      // Short values lie inside the view itself; the others are found through a buffer index and
      // an offset.
      bytes.extend_from_slice(view.is_inlined()
                                  ? view.inlined()
                                  : views.data().buffer(view.buffer_index()).as_slice().subspan(view.offset(), len));
    };
    if (valid.all_true()) {
      for (uint64_t row = 0; row < all_views.size(); ++row) append(row);
    } else {
      // Reached only for a mask with both valid and null rows: all-true was handled above, and
      // all-null is excluded by `n > 0`. The indices keep row order, which the frames rely on.
      for (uint64_t row : valid.values()->indices()) append(row);
    }
  }
  TN_ASSIGN_OR_RETURN(ZstdData data, compress_values(std::move(bytes).freeze(), starts, level, values_per_frame,
                                                     /*with_dictionary=*/false, array.len()));
  return try_new(array.dtype(), std::move(data), validity);
}

TarnelResult<ArrayRef> ZstdArray::compress_primitive(const ArrayRef& array, int32_t level,
                                                     uint64_t values_per_frame, ExecutionCtx& ctx) {
  if (!array.dtype().is_primitive()) {
    return TarnelError::invalid_argument(fmt::format("zstd primitive compression needs a primitive, got {}",
                                                     array.dtype()));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(array, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(array.len(), ctx));
  const uint64_t width = ptype_byte_width(values.ptype());
  const ByteBuffer all = values.buffer().to_host();
  // Values have a fixed width, so the size is known exactly. For 4-byte rows 7, null, 9 it is 8
  // bytes with starts 0 and 4, the second value being copied from bytes 8 to 12 of the source.
  BufferMut<uint8_t> bytes = BufferMut<uint8_t>::with_capacity_aligned(valid.true_count() * width, Alignment(1));
  std::vector<uint64_t> starts;
  starts.reserve(valid.true_count());
  auto append = [&](uint64_t row) {
    starts.push_back(bytes.len());
    bytes.extend_from_slice(all.as_slice().subspan(row * width, width));
  };
  if (valid.all_true()) {
    for (uint64_t row = 0; row < array.len(); ++row) append(row);
  } else if (!valid.all_false()) {
    // An all-null mask takes neither branch, leaving no starts and so no frames.
    for (uint64_t row : valid.values()->indices()) append(row);
  }
  TN_ASSIGN_OR_RETURN(ZstdData data, compress_values(std::move(bytes).freeze(), starts, level, values_per_frame,
                                                     /*with_dictionary=*/false, array.len()));
  return try_new(array.dtype(), std::move(data), validity);
}

}  // namespace tarnel::zstd

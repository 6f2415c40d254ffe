// Decompression of the rows a zstd array shows: the frames holding their
// values are found from the frame metadata, checked against what each frame
// declares before anything is allocated, and decompressed one after the
// other into one buffer, which the primitive values or the string segments
// then share.
#include <cstring>
#include <limits>

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <fmt/format.h>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "zstd_decompress.hpp"
#include "zstd_errors.hpp"
#include "tarnel/zstd/zstd.hpp"

namespace tarnel::zstd {

namespace {

// Turns a window of rows into an array by counting the valid rows before each end of the window,
// which gives the ranks [c0, c1) of the stored values it needs. decompress drives the steps in a
// fixed order: select_frames picks the frames covering those ranks, decompress_frames joins their
// content in one buffer, and the wanted part is cut out by rank. Null rows have no stored value,
// so strings are spread back over the rows at the end. Zstd::execute runs this for the window of
// the array and Zstd::scalar_at for a window of one row.
constexpr uint64_t kMaxSegment = std::numeric_limits<int32_t>::max();

struct DContextDeleter {
  void operator()(ZSTD_DCtx* dctx) const { ZSTD_freeDCtx(dctx); }
};

// A frame's declared content size (or, when it declares none, the most it
// can hold) must agree with the size the metadata gives it.
TarnelResult<void> check_frame_size(const ByteBuffer& frame, uint64_t expected, size_t index) {
  // Every block has a 3-byte header and yields at most 128 KiB: a frame
  // cannot honestly declare more, whatever its header says.
  const uint64_t most = (frame.len() / 3 + 1) * (uint64_t{128} << 10);
  // A frame of 30 bytes may claim at most (30 / 3 + 1) * 128 KiB, which is 1441792 bytes.
  if (expected > most) {
    return TarnelError::other(
        fmt::format("Zstd frame {} of {} bytes cannot hold the {} bytes its metadata says", index, frame.len(), expected));
  }
  const unsigned long long declared = ZSTD_getFrameContentSize(frame.data(), frame.len());
  // The error and unknown results are reserved values at the top of the integer range, so both
  // have to be sorted out before the number is compared as a size.
  if (declared == ZSTD_CONTENTSIZE_ERROR) {
    return TarnelError::other(fmt::format("Zstd frame {} is not a zstd frame", index));
  }
  if (declared != ZSTD_CONTENTSIZE_UNKNOWN) {
    if (declared != expected) {
      return TarnelError::other(
          fmt::format("Zstd frame {} holds {} bytes but its metadata says {}", index, declared, expected));
    }
    return ok();
  }
  // Without a declared size the library can only give an upper limit, so a claim that is too large
  // fails here while one that is too small is caught during or after decompression.
  const unsigned long long bound = ZSTD_decompressBound(frame.data(), frame.len());
  if (bound == ZSTD_CONTENTSIZE_ERROR || expected > bound) {
    return TarnelError::other(
        fmt::format("Zstd frame {} cannot hold the {} bytes its metadata says", index, expected));
  }
  return ok();
}

}  // namespace

// Walks the frames with a running rank, so that frame i covers the ranks [rank, end). A frame
// without a recorded count is taken to hold fixed-width values, and width must then not be zero
// because it divides the size.
TarnelResult<FrameSelection> select_frames(const ZstdData& data, uint64_t width, uint64_t c0, uint64_t c1) {
  FrameSelection out;
  uint64_t rank = 0;
  // Stopping at the shorter list keeps i valid in both; values missing because of that show up
  // below as a rank short of c1.
  for (size_t i = 0; i < data.frames.size() && i < data.metadata.frames.size(); ++i) {
    if (rank >= c1) break;
    const ZstdFrameMetadata& frame = data.metadata.frames[i];
    const uint64_t count = frame.n_values != 0 ? frame.n_values : frame.uncompressed_size / width;
    uint64_t end = 0;
    if (__builtin_add_overflow(rank, count, &end)) return TarnelError::other("Zstd frame value counts overflow");
    // The comparison is strict because a frame ending at c0 holds only lower ranks. With frames of
    // 4 values, c0 = 4 passes over the first frame and c0 = 3 keeps it.
    if (end > c0) {
      if (__builtin_add_overflow(out.total_bytes, frame.uncompressed_size, &out.total_bytes)) {
        return TarnelError::other("Zstd frame sizes overflow");
      }
      out.frames.push_back(i);
    } else {
      // This cannot overflow, since skipped equals the rank reached so far and that sum was
      // checked above.
      out.skipped += count;
    }
    rank = end;
  }
  if (rank < c1) {
    return TarnelError::other(fmt::format("Zstd frames hold {} values but {} are needed", rank, c1));
  }
  return out;
}

// Checks all selected frames before creating the context or the buffer, so metadata that
// contradicts a frame costs no allocation. The buffer is aligned to width, so a slice starting at
// a multiple of width is aligned as well; a width of 0 counts as alignment 1.
TarnelResult<ByteBuffer> decompress_frames(const ZstdData& data, const FrameSelection& selection, uint64_t width) {
  for (size_t i : selection.frames) {
    TN_TRY(check_frame_size(data.frames[i], data.metadata.frames[i].uncompressed_size, i));
  }
  if (selection.total_bytes > std::numeric_limits<size_t>::max() / 2) {
    return TarnelError::other(fmt::format("Zstd frames too large: {} bytes", selection.total_bytes));
  }
  std::unique_ptr<ZSTD_DCtx, DContextDeleter> dctx(ZSTD_createDCtx());
  if (!dctx) return TarnelError::io_message("Allocation error : not enough memory");
  // The dictionary stays loaded in the context, so one load serves all the frames decompressed
  // below.
  if (data.dictionary) {
    // By reference: the dictionary outlives the context.
    TN_TRY(zstd_check(
        ZSTD_DCtx_loadDictionary_byReference(dctx.get(), data.dictionary->data(), data.dictionary->len())));
  }
  // Checked frames still bound the bytes only loosely (run blocks expand a
  // few bytes to 128 KiB): the reservation may fail and is an error then.
  TN_ASSIGN_OR_RETURN(BufferMut<uint8_t> out, BufferMut<uint8_t>::try_with_capacity_aligned(
                                                  selection.total_bytes, Alignment(width == 0 ? 1 : width)));
  uint64_t written = 0;
  for (size_t i : selection.frames) {
    const ByteBuffer& frame = data.frames[i];
    // Passing only the space that is left makes the library report an error for a frame that
    // yields too much, and keeps written from passing total_bytes, so this subtraction cannot
    // wrap.
    const uint64_t room = selection.total_bytes - written;
    TN_ASSIGN_OR_RETURN(size_t n,
                        zstd_check(ZSTD_decompressDCtx(dctx.get(), out.data() + written, room, frame.data(),
                                                       frame.len())));
    written += n;
  }
  if (written != selection.total_bytes) {
    return TarnelError::other(fmt::format("Zstd metadata or frames were corrupt; expected {} bytes but decompressed {}",
                                          selection.total_bytes, written));
  }
  // The length is set only now that all the bytes it covers have been written.
  out.set_len(written);
  return std::move(out).freeze();
}

// Here t is the start of the current value's length prefix and u the start of the open segment.
// Segments keep the prefixes, and views point past them. With max_segment 10 and values of 2, 3
// and 20 bytes, the prefixed sizes are 6, 7 and 24: the second value would end at 13, so [0, 6) is
// closed, and the third gets a segment of its own although it exceeds the limit.
TarnelResult<RebuiltViews> rebuild_views(const ByteBuffer& bytes, uint64_t max_segment) {
  RebuiltViews out;
  BufferMut<BinaryView> views = BufferMut<BinaryView>::with_capacity(0);
  const uint64_t n = bytes.len();
  uint64_t t = 0;
  uint64_t u = 0;
  while (t < n) {
    if (n - t < 4) return TarnelError::assertion_failed("corrupted zstd length");
    uint32_t len = 0;
    std::memcpy(&len, bytes.data() + t, 4);
    // Comparing with the bytes left avoids a sum, and the check above ensures that subtracting 4
    // does not wrap.
    if (len > n - t - 4) {
      return TarnelError::other(fmt::format("zstd value of {} bytes runs past the decompressed data", len));
    }
    const uint64_t end = t + 4 + len;
    uint64_t offset = 0;
    // A segment is closed only if it already holds a value; without t > u an oversized value would
    // first push an empty segment.
    if (t > u && end - u > max_segment) {
      out.segments.push_back(bytes.slice(u, t));
      u = t;
      offset = 4;
    } else {
      offset = t + 4 - u;
    }
    // The open segment is not in the list yet, so the list's size is the index it will get once
    // pushed.
    if (offset > std::numeric_limits<uint32_t>::max() ||
        out.segments.size() > std::numeric_limits<uint32_t>::max()) {
      return TarnelError::other("zstd string data too large for views");
    }
    views.push(BinaryView::make_view(std::span<const uint8_t>(bytes.data() + t + 4, len),
                                     static_cast<uint32_t>(out.segments.size()), static_cast<uint32_t>(offset)));
    t = end;
  }
  // The last segment is still open here; only empty input has none, and then no segment is pushed.
  if (u < n) out.segments.push_back(bytes.slice(u, n));
  out.views = std::move(views).freeze();
  return out;
}

// The validity covers all unsliced rows, not the window. For rows a, null, ccc, null, null, f and
// the window 2..6, one valid row lies before 2 and three before 6, so c0 = 1 and c1 = 3.
TarnelResult<ArrayRef> decompress(const ZstdData& data, const DType& dtype, const Validity& unsliced_validity,
                                  ExecutionCtx& ctx) {
  const uint64_t n_rows = data.slice_stop - data.slice_start;
  TN_ASSIGN_OR_RETURN(Mask unsliced_mask, unsliced_validity.to_logical(data.unsliced_n_rows, ctx));
  const uint64_t positions[2] = {data.slice_start, data.slice_stop};
  const std::vector<uint64_t> counts = unsliced_mask.true_counts_before(positions);
  const uint64_t c0 = counts[0];
  const uint64_t c1 = counts[1];
  const uint64_t width = value_width(dtype);

  TN_ASSIGN_OR_RETURN(FrameSelection selection, select_frames(data, width, c0, c1));
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, decompress_frames(data, selection, width));

  TN_ASSIGN_OR_RETURN(Validity shown, slice_validity(unsliced_validity, data.slice_start, data.slice_stop));
  // Brings the validity in line with the nullability of the type before an array is built from
  // both.
  if (!dtype.is_nullable()) {
    if (shown.kind() == Validity::Kind::AllValid) shown = Validity::non_nullable();
    if (shown.may_have_nulls()) {
      return TarnelError::other("ZSTD array expects to be non-nullable but there are nulls after decompression");
    }
  } else if (shown.kind() == Validity::Kind::NonNullable) {
    shown = Validity::all_valid();
  }

  // Makes the ranks relative to the first decompressed frame. With frames of 4, 4 and 2 values and
  // ranks 8..10, skipped is 8 and the range becomes 0..2. Skipped frames end at or before c0, so
  // neither difference wraps.
  const uint64_t first = c0 - selection.skipped;
  const uint64_t last = c1 - selection.skipped;
  if (dtype.is_primitive()) {
    // A recorded value count is not compared with the frame's size earlier, so the slice bounds
    // are checked against the real bytes here.
    if (last * width > bytes.len()) {
      return TarnelError::other(fmt::format("Zstd frames decompressed to {} bytes, {} values of {} bytes needed",
                                            bytes.len(), last, width));
    }
    ByteBuffer values = bytes.slice(first * width, last * width);
    TN_ASSIGN_OR_RETURN(PrimitiveArray out,
                        PrimitiveArray::from_valid_values(std::move(values), dtype.as_ptype(), shown, n_rows, ctx));
    return std::move(out).into_array();
  }
  if (!dtype.is_utf8() && !dtype.is_binary()) {
    return TarnelError::other(fmt::format("Unsupported dtype for Zstd array: {}", dtype));
  }
  if (shown.kind() == Validity::Kind::AllInvalid) return ConstantArray::make(Scalar::null(dtype), n_rows);

  // Only an array validity can mix valid and null rows at this point, and its mask was already
  // worked out for the ranks.
  Mask shown_mask = shown.is_array() ? unsliced_mask.slice(data.slice_start, data.slice_stop) : Mask::new_true(n_rows);
  if (shown_mask.all_false()) return ConstantArray::make(Scalar::null(dtype), n_rows);

  // All values of the selected frames are walked, even those outside the window, because a value's
  // position is known only from the lengths before it.
  TN_ASSIGN_OR_RETURN(RebuiltViews rebuilt, rebuild_views(bytes, kMaxSegment));
  if (last > rebuilt.views.len()) {
    return TarnelError::other(
        fmt::format("Zstd frames decompressed to {} values, {} needed", rebuilt.views.len(), last));
  }
  // Only the views are cut; the segments go on whole because the views refer to them by index.
  Buffer<BinaryView> kept = rebuilt.views.slice(first, last);
  if (!shown_mask.all_true()) {
    const std::vector<uint64_t>& rows = shown_mask.values()->indices();
    if (rows.size() != kept.len()) {
      return TarnelError::other(
          fmt::format("Zstd frames hold {} values for {} valid rows", kept.len(), rows.size()));
    }
    TN_ASSIGN_OR_RETURN(BufferMut<BinaryView> spread, BufferMut<BinaryView>::try_zeroed(n_rows));
    // The k-th kept view goes to the k-th valid row, and null rows keep the zeroed view. For ccc,
    // null, null, f the valid rows are 0 and 3, so kept[1] lands in spread[3].
    for (size_t k = 0; k < rows.size(); ++k) spread[rows[k]] = kept[k];
    kept = std::move(spread).freeze();
  } else if (kept.len() != n_rows) {
    return TarnelError::other(fmt::format("Zstd frames hold {} values for {} rows", kept.len(), n_rows));
  }
  if (dtype.is_utf8()) {
    // Frames carry no checksum: damaged bytes can still decompress, and text must be UTF-8.
    TN_ASSIGN_OR_RETURN(VarBinViewArray checked,
                        VarBinViewArray::try_new(std::move(kept), std::move(rebuilt.segments), dtype, shown, ctx));
    return std::move(checked).into_array();
  }
  return VarBinViewArray::new_unchecked(std::move(kept), std::move(rebuilt.segments), dtype, shown).into_array();
}

TarnelResult<ExecutionStep> Zstd::execute(ArrayRef array, ExecutionCtx& ctx) {
  const ZstdData& data = array.data<Zstd>();
  const Validity unsliced = window_unsliced_validity(array.slots().span(), array.dtype());
  TN_ASSIGN_OR_RETURN(ArrayRef decompressed, decompress(data, array.dtype(), unsliced, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef executed, std::move(decompressed).execute(ctx));
  return ExecutionStep::finished(std::move(executed));
}

// Decompresses the whole frame around the value and keeps nothing between calls, so reading many
// rows this way repeats the work for each one.
TarnelResult<Scalar> Zstd::scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const Validity unsliced = window_unsliced_validity(array.slots().span(), array.dtype());
  const ZstdData one = data.with_slice(index, index + 1);
  TN_ASSIGN_OR_RETURN(ArrayRef row, decompress(one, array.dtype(), unsliced, ctx));
  return row.scalar_at(0, ctx);
}

}  // namespace tarnel::zstd

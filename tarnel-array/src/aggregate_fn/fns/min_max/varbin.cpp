// Extremes of string and binary arrays, compared bytewise on full values
// (short values by keys that order as their bytes do).
#include "aggregate_fn/stats_util.hpp"
#include <fmt/format.h>

#include "../view_bytes.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/varbinview/inlined_words.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

Scalar scalar_from_bytes(const DType& dtype, std::span<const uint8_t> bytes) {
  if (dtype.is_utf8()) {
    BufferString text = tarnel_expect(BufferString::try_from_slice(bytes),
                                      "unable to construct a UTF-8 `Scalar`");
    return tarnel_expect(Scalar::try_new(DType::utf8(Nullability::NonNullable), ScalarValue::utf8(std::move(text))),
                         "unable to construct a UTF-8 `Scalar`");
  }
  if (dtype.is_binary()) {
    return tarnel_expect(
        Scalar::try_new(DType::binary(Nullability::NonNullable), ScalarValue::binary(ByteBuffer::copy_from(bytes))),
        "unable to construct a binary `Scalar`");
  }
  tarnel_panic(TarnelError::other(fmt::format("cannot make Scalar from bytes with dtype {}", dtype)));
}

namespace {

constexpr uint64_t kNoRow = ~uint64_t{0};

// The least and greatest of the rows taken: inlined views by their order
// keys (no bytes compared, no branch but the one on the view's kind), the
// others by their bytes; the two pairs of candidates meet at the end.
struct ViewExtremes {
  unsigned __int128 inlined_lo = ~static_cast<unsigned __int128>(0);
  unsigned __int128 inlined_hi = 0;
  uint64_t inlined_lo_row = kNoRow, inlined_hi_row = kNoRow;
  std::optional<std::span<const uint8_t>> lo, hi;

  // Ties keep the first row: no key is above the initial least or below the
  // initial greatest, so the first row sets both.
  void take_inlined(const BinaryView& view, uint64_t row) {
    const unsigned __int128 key = inlined_order_key(view);
    const bool lower = key < inlined_lo || inlined_lo_row == kNoRow;
    const bool higher = key > inlined_hi || inlined_hi_row == kNoRow;
    inlined_lo = lower ? key : inlined_lo;
    inlined_lo_row = lower ? row : inlined_lo_row;
    inlined_hi = higher ? key : inlined_hi;
    inlined_hi_row = higher ? row : inlined_hi_row;
  }

  void take_bytes(std::span<const uint8_t> v) {
    if (!lo) {
      lo = hi = v;
    } else if (aggregate_fn_detail::compare_bytes(v, *lo) < 0) {
      lo = v;
    } else if (aggregate_fn_detail::compare_bytes(v, *hi) > 0) {
      hi = v;
    }
  }

  // Rows [first, end) of `views`; a view that names bytes outside its
  // buffer is the error.
  TarnelResult<void> take_rows(std::span<const BinaryView> views, uint64_t first, uint64_t end,
                               const aggregate_fn_detail::ViewBytes& bytes_of) {
    for (uint64_t i = first; i < end; ++i) {
      if (views[i].is_inlined()) [[likely]] {
        take_inlined(views[i], i);
        continue;
      }
      TN_ASSIGN_OR_RETURN(std::span<const uint8_t> v, bytes_of(views[i]));
      take_bytes(v);
    }
    return ok();
  }
};

}  // namespace

TarnelResult<void> min_max_varbinview(MinMaxState& state, const VarBinViewArray& array, ExecutionCtx& ctx) {
  const Validity validity = array.validity();
  TN_ASSIGN_OR_RETURN(Mask valid, aggregate_fn_detail::checked_mask(validity, array.len(), ctx));
  if (valid.all_false()) return ok();
  const aggregate_fn_detail::ViewBytes bytes_of(array.data());
  const std::span<const BinaryView> views = array.views().first(std::min<uint64_t>(array.views().size(), array.len()));
  ViewExtremes extremes;
  if (valid.all_true()) {
    TN_TRY(extremes.take_rows(views, 0, views.size(), bytes_of));
  } else {
    for (const MaskSlice& run : valid.values()->slices()) {
      TN_TRY(extremes.take_rows(views, run.first, std::min<uint64_t>(run.second, views.size()), bytes_of));
    }
  }
  if (extremes.inlined_lo_row != kNoRow) {
    extremes.take_bytes(views[extremes.inlined_lo_row].inlined());
    extremes.take_bytes(views[extremes.inlined_hi_row].inlined());
  }
  if (!extremes.lo) return ok();
  const std::span<const uint8_t> lo = *extremes.lo;
  const std::span<const uint8_t> hi = *extremes.hi;
  Scalar min = scalar_from_bytes(array.dtype(), lo);
  Scalar max = lo.data() == hi.data() && lo.size() == hi.size() ? min : scalar_from_bytes(array.dtype(), hi);
  state.merge(MinMaxResult{std::move(min), std::move(max)});
  return ok();
}

}  // namespace tarnel

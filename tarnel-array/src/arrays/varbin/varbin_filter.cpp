// Filter on offset arrays: the kept rows into new, compact bytes, offsets of
// the input's type starting at 0. Dense masks are walked by runs (a run
// without nulls is one copy), sparse ones by positions. Offsets come from
// files: a row whose range runs backwards or leaves the bytes is an error.
#include <limits>
#include <type_traits>

#include "varbin_offsets.hpp"
#include "tarnel/array/arrays/varbin/varbin_builder.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// The share of kept rows from which `filter` walks runs: 5 of 10 rows go by slices, 4 of 10 by
// positions.
constexpr double kRunsDensity = 0.5;

template <class O>
TarnelError negative_offset(O offset) {
  return TarnelError::other(fmt::format("Failed to convert offset to usize: {}", offset));
}

// The bytes of one row, read singly.
template <class O>
TarnelResult<std::span<const uint8_t>> row_bytes(std::span<const O> offsets, std::span<const uint8_t> bytes,
                                                 uint64_t row) {
  // Signed offsets are tested before `row_range` so that a negative one is reported with its own
  // value. For unsigned types the test is left out at compile time.
  if constexpr (std::is_signed_v<O>) {
    if (offsets[row] < 0) return negative_offset(offsets[row]);
    if (offsets[row + 1] < 0) return negative_offset(offsets[row + 1]);
  }
  return varbin_detail::row_range(offsets, bytes, row);
}

// Collects the kept rows into a builder. Call one of `by_slices` or `by_indices` once, then
// `into_builder`, which moves the builder out. The offsets, bytes and validity are borrowed and
// must outlive the object; `filter_with` keeps them alive around it.
template <class O>
class FilterBody {
 public:
  FilterBody(std::span<const O> offsets, std::span<const uint8_t> bytes, const Mask& validity, uint64_t true_count)
      : offsets_(offsets), bytes_(bytes), validity_(validity),
        builder_(VarBinBuilder<O>::with_capacity(true_count)), true_count_(true_count) {}

  TarnelResult<void> by_slices(std::span<const MaskSlice> slices) {
    // With no valid row, only the count matters: the nulls are appended without reading offsets or
    // bytes, so `true_count` must equal the number of rows the slices cover.
    if (validity_.all_false()) {
      builder_.append_n_nulls(true_count_);
      return ok();
    }
    // All-null was handled above, so a null pointer here means that every row is valid.
    const MaskValues* bits = validity_.values();
    for (const auto& [s, e] : slices) {
      // As many set bits as rows means a run without nulls: slice 3..7 needs 4. A run with even
      // one null is walked row by row instead, so that the offsets of null rows are not checked.
      if (bits == nullptr || bits->bit_buffer().true_count_range(s, e) == e - s) {
        TN_TRY(append_valid_run(s, e));
        continue;
      }
      for (uint64_t r = s; r < e; ++r) TN_TRY(append_row(r, bits->bit_buffer().value(r)));
    }
    return ok();
  }

  TarnelResult<void> by_indices(std::span<const uint64_t> indices) {
    if (validity_.all_false()) {
      builder_.append_n_nulls(true_count_);
      return ok();
    }
    const MaskValues* bits = validity_.values();
    for (uint64_t r : indices) TN_TRY(append_row(r, bits == nullptr || bits->bit_buffer().value(r)));
    return ok();
  }

  VarBinBuilder<O> into_builder() && { return std::move(builder_); }

 private:
  TarnelResult<void> append_row(uint64_t row, bool valid) {
    // A null adds no bytes, so it leaves `total_` alone and its offsets unread.
    if (!valid) {
      builder_.append_null();
      return ok();
    }
    TN_ASSIGN_OR_RETURN(std::span<const uint8_t> value, row_bytes(offsets_, bytes_, row));
    // The total is checked before the append, so the builder is not handed a value whose end its
    // offsets type cannot hold.
    TN_TRY(grow_total(value.size()));
    builder_.append_value(value);
    return ok();
  }

  // Rows [s, e), all valid: one copy of their bytes.
  TarnelResult<void> append_valid_run(uint64_t s, uint64_t e) {
    // `offsets_[e]` is the end of row e - 1. It exists even when e is the row count, because
    // `filter_with` has checked that there is one more offset than rows.
    const O first = offsets_[s], last = offsets_[e];
    // Testing the two ends is enough: the loop below makes the offsets between them ascend from a
    // non-negative first.
    if constexpr (std::is_signed_v<O>) {
      if (first < 0) return negative_offset(first);
      if (last < 0) return negative_offset(last);
    }
    const uint64_t start = varbin_detail::position(first), end = varbin_detail::position(last);
    if (start > end || end > bytes_.size()) {
      return TarnelError::invalid_argument(fmt::format("Offsets {}..{} of rows {}..{} are out of range for {} bytes",
                                                       first, last, s, e, bytes_.size()));
    }
    // The relative ends must ascend too, or the new offsets would leave the copied bytes.
    BufferMut<O> ends = BufferMut<O>::with_capacity(e - s);
    O previous = first;
    for (uint64_t r = s + 1; r <= e; ++r) {
      // Good outer ends do not prove the inner ones: offsets 2, 9, 5 span the 3 bytes 2..5, yet
      // row 0 would end at 7 within them.
      if (offsets_[r] < previous) {
        return TarnelError::invalid_argument(
            fmt::format("Offsets {}..{} of row {} run backwards", previous, offsets_[r], r - 1));
      }
      previous = offsets_[r];
      // Ends are relative to the run's first offset: 4, 6, 9 give 2 and 5, for 5 copied bytes.
      ends.push(static_cast<O>(offsets_[r] - first));
    }
    TN_TRY(grow_total(end - start));
    builder_.append_values(bytes_.subspan(start, end - start), ends.as_slice(), e - s);
    return ok();
  }

  // Kept rows of ascending offsets always fit the offsets type; rows of
  // offsets that fall between them might not.
  TarnelResult<void> grow_total(uint64_t n) {
    total_ += n;
    // The sum is kept in 64 bits so that it can pass the limit and be seen. Two kept rows of
    // 2,000,000,000 bytes each make 4,000,000,000, above the 2,147,483,647 of signed 32-bit
    // offsets.
    if (total_ > static_cast<uint64_t>(std::numeric_limits<O>::max())) {
      return TarnelError::invalid_argument(
          fmt::format("Filtered values of {} bytes do not fit offsets of type {}", total_, ptype_name(ptype_of<O>)));
    }
    return ok();
  }

  std::span<const O> offsets_;
  std::span<const uint8_t> bytes_;
  const Mask& validity_;
  VarBinBuilder<O> builder_;
  uint64_t true_count_;
  uint64_t total_ = 0;
};

}  // namespace

TarnelResult<ArrayRef> VarBinArray::filter(const Mask& mask, ExecutionCtx& ctx) const {
  const MaskValues* values = mask.values();
  // Only a mixed mask has values; callers must settle the two uniform masks beforehand, or the
  // program stops.
  if (values == nullptr) tarnel_stop("AllTrue and AllFalse are handled by filter fn");
  if (values->density() >= kRunsDensity) return filter_by_slices(values->slices(), values->true_count(), ctx);
  return filter_by_indices(values->indices(), values->true_count(), ctx);
}

namespace {

// The preparation both bodies share, then `run(body)` and the finished array.
template <class Run>
TarnelResult<ArrayRef> filter_with(const VarBinArray& array, uint64_t true_count, ExecutionCtx& ctx, Run&& run) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, PrimitiveArray::execute(array.offsets(), ctx));
  const DType dtype = array.dtype();
  // The bytes must already be on the host; the offsets, in contrast, are executed into a primitive
  // array first.
  const ByteBuffer& bytes = array.bytes().expect_host();
  auto executed = array.validity().to_logical(array.len(), ctx);
  if (!executed.ok()) return std::move(executed).take_error().with_context("Failed to compute validity mask");
  const Mask validity = std::move(executed).value();
  return varbin_detail::match_offsets_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<ArrayRef> {
    std::span<const O> values = offsets.as_slice<O>();
    // `FilterBody` indexes offsets without bounds checks and relies on this count.
    if (values.size() != array.len() + 1) {
      return TarnelError::invalid_argument(
          fmt::format("VarBinArray has {} offsets for {} rows", values.size(), array.len()));
    }
    FilterBody<O> body(values, bytes.as_slice(), validity, true_count);
    TN_TRY(run(body));
    return std::move(body).into_builder().finish(dtype).into_array();
  });
}

}  // namespace

TarnelResult<ArrayRef> VarBinArray::filter_by_slices(std::span<const std::pair<uint64_t, uint64_t>> slices,
                                                     uint64_t true_count, ExecutionCtx& ctx) const {
  // The lambda is generic because the offsets type, and with it the type of `body`, is only known
  // inside `filter_with`.
  return filter_with(*this, true_count, ctx, [&](auto& body) { return body.by_slices(slices); });
}

TarnelResult<ArrayRef> VarBinArray::filter_by_indices(std::span<const uint64_t> indices, uint64_t true_count,
                                                      ExecutionCtx& ctx) const {
  return filter_with(*this, true_count, ctx, [&](auto& body) { return body.by_indices(indices); });
}

}  // namespace tarnel

// Reading the rows of a string array, training on them and encoding them.
#include "tarnel/fsst/fsst_compress.hpp"

#include <fmt/format.h>

#include <memory>
#include <vector>
#include <type_traits>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/varbin/varbin.hpp>
#include <tarnel/array/arrays/varbin/varbin_builder.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/buffer/buffer_mut.hpp>
#include <tarnel/mask/mask.hpp>

#include "array/fsst_rows.hpp"
#include "tarnel/fsst/fsst.hpp"

namespace tarnel::fsst {

namespace {

// Turns a string array into FSST codes, with one row reader behind both entry points.
// StringRows::of resolves the validity and picks the view or the offset layout; for_each then
// hands out the rows in order as borrowed spans or nullopt. Training collects the non-null spans
// for FsstCompressor::train. Compression first sums the bytes to choose the offset width, then
// encodes row by row into a code builder and a parallel buffer of lengths. The spans own nothing,
// so the StringRows must outlive their use.
constexpr uint64_t kI32CodesLimit = (uint64_t{1} << 30) - 1;
constexpr uint64_t kMaxValueLength = 2147483647;
// 1 MiB to start with, enough for the worst case of a value of 524,288 bytes; encode_rows grows it
// for longer ones.
constexpr size_t kScratchBytes = size_t{1} << 20;

using Value = std::span<const uint8_t>;

// The rows of a view or offset array, each a value or null, in row order.
class StringRows {
 public:
  // The validity becomes a mask before the layout is looked at, so is_valid works the same for
  // both layouts. Any other encoding is an error and is not converted; `entry` names the calling
  // function in that message.
  static TarnelResult<StringRows> of(const ArrayRef& array, std::string_view entry, ExecutionCtx& ctx) {
    StringRows rows;
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    TN_ASSIGN_OR_RETURN(rows.mask_, validity.to_logical(array.len(), ctx));
    // A validity array without a null is no validity at all.
    if (rows.mask_.values() != nullptr && rows.mask_.true_count() == array.len()) rows.mask_ = Mask::new_true(array.len());
    if (std::optional<VarBinViewArray> views = VarBinViewArray::from_array(array)) {
      rows.views_ = std::move(views);
      return rows;
    }
    if (std::optional<VarBinArray> varbin = VarBinArray::from_array(array)) {
      TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(varbin->offsets(), ctx));
      const ByteBuffer* bytes = varbin->bytes().as_host();
      if (bytes == nullptr) return TarnelError::invalid_argument("string bytes must be in host memory");
      // A bare pointer that owns nothing; varbin_ is stored along with it to hold on to the array
      // it came from.
      rows.bytes_ = bytes;
      rows.offsets_ = std::move(offsets);
      rows.varbin_ = std::move(varbin);
      return rows;
    }
    return TarnelError::other(
        fmt::format("{} requires VarBinView or VarBin encoding, got {}", entry, array.encoding_id()));
  }

  const Mask& mask() const { return mask_; }

  // The bytes of the non-null rows, in total (offset arrays: last minus first offset).
  uint64_t total_bytes() const {
    if (views_) {
      uint64_t total = 0;
      const std::span<const BinaryView> views = views_->views();
      for (uint64_t i = 0; i < views.size(); ++i) {
        // A null row's view may still carry a length, which must not count: for_each gives no
        // bytes for such a row.
        if (is_valid(i)) total += views[i].len();
      }
      return total;
    }
    // Fewer than two offsets describe no row, and back() and front() must not be called on an
    // empty span.
    if (offsets_->len() < 2) return 0;
    return match_each_integer_ptype(offsets_->ptype(), [&]<class O>() -> uint64_t {
      const std::span<const O> o = offsets_->as_slice<O>();
      // Offsets 3, 5, 9 give 9 - 3 = 6, since the first offset need not be 0. Bytes lying under
      // null rows are counted too, which can only push fsst_compress toward the wider offsets.
      return widen(o.back()) - widen(o.front());
    });
  }

  // f(row, value or nullopt) for every row; a view or offset outside its
  // buffer is an error. f returns a TarnelResult, or nothing when it cannot
  // fail (then no result is made and destroyed per row).
  template <class F>
  TarnelResult<void> for_each(F&& f) const {
    // Taken from the callback's return type: the training lambda returns void, the encoding one a
    // TarnelResult whose error ends the walk at that row.
    constexpr bool kFallible = !std::is_void_v<std::invoke_result_t<F&, uint64_t, std::optional<Value>>>;
#define TN_ROW(row, value)         \
  if constexpr (kFallible) {       \
    TN_TRY(f(row, value));         \
  } else {                         \
    f(row, value);                 \
  }
    const uint64_t len = mask_.len();
    if (views_) {
      const std::span<const BinaryView> views = views_->views();
      const DataBuffers& buffers = views_->buffers();
      for (uint64_t i = 0; i < len; ++i) {
        if (!is_valid(i)) {
          TN_ROW(i, std::optional<Value>());
          continue;
        }
        const BinaryView& v = views[i];
        if (v.is_inlined()) {
          TN_ROW(i, std::optional<Value>(v.inlined()));
          continue;
        }
        if (v.buffer_index() >= buffers->size()) {
          return TarnelError::invalid_argument(fmt::format("view {} names a missing buffer", i));
        }
        const ByteBuffer* data = (*buffers)[v.buffer_index()].as_host();
        if (data == nullptr) return TarnelError::invalid_argument("string bytes must be in host memory");
        // Widened before the addition: in 32 bits, offset 4,294,967,290 plus length 20 would wrap
        // to 14 and pass the test.
        if (uint64_t{v.offset()} + v.len() > data->len()) {
          return TarnelError::invalid_argument(fmt::format("view {} reaches past its buffer", i));
        }
        TN_ROW(i, std::optional<Value>(data->as_slice().subspan(v.offset(), v.len())));
      }
      return ok();
    }
    if (offsets_->len() < 2) return ok();
    return match_each_integer_ptype(offsets_->ptype(), [&]<class O>() -> TarnelResult<void> {
      const std::span<const O> o = offsets_->as_slice<O>();
      const std::span<const uint8_t> bytes = bytes_->as_slice();
      for (uint64_t i = 0; i < len; ++i) {
        if (!is_valid(i)) {
          TN_ROW(i, std::optional<Value>());
          continue;
        }
        const uint64_t start = widen(o[i]);
        const uint64_t end = widen(o[i + 1]);
        // Tested before the unsigned subtraction below: offsets 7 then 4 would otherwise make a
        // huge length. Null rows have been skipped by now, so their offsets are not checked.
        if (is_negative(o[i]) || start > end || end > bytes.size()) {
          return TarnelError::invalid_argument(fmt::format("offsets of row {} are out of range", i));
        }
        TN_ROW(i, std::optional<Value>(bytes.subspan(start, end - start)));
      }
      return ok();
    });
#undef TN_ROW
  }

 private:
  bool is_valid(uint64_t i) const {
    // The two uniform cases come first because values() is dereferenced below, and a mask without
    // mixed rows may have none.
    if (mask_.all_true()) return true;
    if (mask_.all_false()) return false;
    return mask_.values()->bit_buffer().value(i);
  }

  Mask mask_ = Mask::new_true(0);
  // Also tells the layouts apart: set for views, empty for offset arrays, which fill varbin_,
  // offsets_ and bytes_ instead.
  std::optional<VarBinViewArray> views_;
  std::optional<VarBinArray> varbin_;
  std::optional<PrimitiveArray> offsets_;
  const ByteBuffer* bytes_ = nullptr;
};

// `O` is the offset type of the codes. Each row adds one entry to `codes` and one to `lengths`,
// nulls included, so index i means the same row in both.
template <NativeInt O>
TarnelResult<ArrayRef> encode_rows(const ArrayRef& array, const StringRows& rows, const FsstCompressor& compressor,
                                   ExecutionCtx& ctx) {
  const uint64_t len = array.len();
  VarBinBuilder<O> codes = VarBinBuilder<O>::with_capacity(len);
  BufferMut<int32_t> lengths = BufferMut<int32_t>::with_capacity(len);
  // One row's codes at a time: a value's codes are at most twice its length.
  size_t scratch_size = kScratchBytes;
  std::unique_ptr<uint8_t[]> scratch = std::make_unique_for_overwrite<uint8_t[]>(scratch_size);
  TN_TRY(rows.for_each([&](uint64_t, std::optional<Value> value) -> TarnelResult<void> {
    if (!value) {
      codes.append_null();
      lengths.push(0);
      return ok();
    }
    // Must come before the cast to int32_t below, which would change a larger size.
    if (value->size() > kMaxValueLength) {
      return TarnelError::invalid_argument("per-row uncompressed length must fit in i32");
    }
    lengths.push(static_cast<int32_t>(value->size()));
    // Old contents need not be kept, as the codes of earlier rows are already in the builder. A
    // value of 600,000 bytes asks for 1,200,000, above the initial 1,048,576.
    if (scratch_size < 2 * value->size()) {
      scratch_size = 2 * value->size();
      scratch = std::make_unique_for_overwrite<uint8_t[]>(scratch_size);
    }
    const size_t n = compressor.compress_into(*value, scratch.get());
    codes.append_value(std::span<const uint8_t>(scratch.get(), n));
    return ok();
  }));
  // Nulls are recorded in the codes alone; the lengths are non-nullable and hold 0 for a null row.
  ArrayRef length_array = PrimitiveArray::from_buffer_mut(std::move(lengths), Validity::non_nullable()).into_array();
  return FSSTArray::try_new(array.dtype(), Buffer<uint64_t>::copy_from(compressor.symbols()),
                            ByteBuffer::copy_from(compressor.symbol_lengths()),
                            std::move(codes).finish(DType::binary(array.dtype().nullability())),
                            std::move(length_array), ctx);
}

}  // namespace

TarnelResult<FsstCompressor> fsst_train_compressor(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(StringRows rows, StringRows::of(array, "fsst_train_compressor", ctx));
  std::vector<Value> values;
  values.reserve(rows.mask().true_count());
  // The spans point into buffers reached through `rows`, which therefore has to live until train
  // returns.
  TN_TRY(rows.for_each([&](uint64_t, std::optional<Value> value) {
    if (value) values.push_back(*value);
  }));
  return FsstCompressor::train(values);
}

TarnelResult<ArrayRef> fsst_compress(const ArrayRef& array, const FsstCompressor& compressor, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(StringRows rows, StringRows::of(array, "fsst_compress", ctx));
  const uint64_t total_bytes = rows.total_bytes();
  // At the limit of 2^30 - 1 bytes the codes take at most 2,147,483,646 bytes, just within
  // int32_t; one byte more could need 2,147,483,648.
  if (total_bytes <= kI32CodesLimit) return encode_rows<int32_t>(array, rows, compressor, ctx);
  return encode_rows<int64_t>(array, rows, compressor, ctx);
}

}  // namespace tarnel::fsst

/*
 * Turns an FSST array's codes offsets and uncompressed lengths into primitive arrays and validates
 * them, so that later code can slice the codes and size its output without testing each row again.
 * Both functions dispatch on the integer type at run time and hand the array back in that type,
 * along with the codes buffer or the sum of the lengths. Offsets and lengths are not compared with
 * each other here; fsst_decode_views does that through the total.
 */
#include "array/fsst_rows.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/arrays/varbinview/varbinview_build_views.hpp>
#include <tarnel/array/canonical/canonical.hpp>

namespace tarnel::fsst {

TarnelResult<CheckedOffsets> checked_offsets(const FSSTArray& array, ExecutionCtx& ctx) {
  const ByteBuffer* codes = array.codes_bytes().as_host();
  if (codes == nullptr) return TarnelError::invalid_argument("FSST codes must be in host memory");
  TN_ASSIGN_OR_RETURN(PrimitiveArray offsets, to_primitive(array.codes_offsets(), ctx));
  if (!offsets.array().dtype().is_int()) {
    return TarnelError::invalid_argument(
        fmt::format("codes offsets must be non-nullable integer type, found {}", offsets.array().dtype()));
  }
  const uint64_t limit = codes->len();
  TN_TRY(match_each_integer_ptype(offsets.ptype(), [&]<class O>() -> TarnelResult<void> {
    const std::span<const O> values = offsets.as_slice<O>();
    if (values.empty()) return ok();
    // Only the first offset needs a sign test: if none falls below its predecessor, none after it
    // can be negative.
    if (is_negative(values.front())) return TarnelError::invalid_argument(fmt::format("Negative codes offset {}", values.front()));
    // One pass without early exit, which the compiler can vectorise; the
    // row is looked for only when some offset falls.
    bool falls = false;
    for (size_t i = 1; i < values.size(); ++i) falls |= values[i] < values[i - 1];
    // Offsets 0, 5, 3 stop at i = 2 and report a fall from 5 to 3 at row 1, since row r ends at
    // offset r + 1.
    for (size_t i = 1; falls && i < values.size(); ++i) {
      if (values[i] < values[i - 1]) {
        return TarnelError::invalid_argument(
            fmt::format("Codes offsets fall from {} to {} at row {}", values[i - 1], values[i], i - 1));
      }
    }
    // With no falls the last offset is the largest, so this one test bounds them all. It may equal
    // the limit because an end offset is exclusive.
    if (widen(values.back()) > limit) {
      return TarnelError::invalid_argument(
          fmt::format("Last codes offset {} exceeds codes bytes length {}", values.back(), limit));
    }
    return ok();
  }));
  // The codes pointer does not own its buffer, so the result must not outlive it.
  return CheckedOffsets{std::move(offsets), codes};
}

TarnelResult<CheckedLengths> checked_lengths(const FSSTArray& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray lengths, to_primitive(array.uncompressed_lengths(), ctx));
  if (!lengths.array().dtype().is_int()) {
    return TarnelError::invalid_argument(
        fmt::format("uncompressed_lengths must have integer type and cannot be nullable, found {}",
                    lengths.array().dtype()));
  }
  TN_ASSIGN_OR_RETURN(uint64_t total, match_each_integer_ptype(lengths.ptype(), [&]<class L>() -> TarnelResult<uint64_t> {
    if constexpr (sizeof(L) <= 4) {
      // Fewer than 2^32 lengths below 2^32 sum without overflow: one pass
      // the compiler can vectorise, the checks on its minimum and maximum.
      const std::span<const L> values = lengths.as_slice<L>();
      if (values.size() < (uint64_t{1} << 32)) {
        uint64_t sum = 0;
        L lowest = 0;
        L highest = 0;
        for (const L len : values) {
          // A negative length wraps the sum, but the test on lowest then returns before the sum is
          // used.
          sum += static_cast<uint64_t>(static_cast<int64_t>(len));
          lowest = std::min(lowest, len);
          highest = std::max(highest, len);
        }
        if (is_negative(lowest)) return TarnelError::invalid_argument(fmt::format("Negative uncompressed length {}", lowest));
        if (widen(highest) > max_buffer_len) {
          return TarnelError::invalid_argument(fmt::format("uncompressed length {} exceeds {}", highest, max_buffer_len));
        }
        return sum;
      }
    }
    // Reached for 8-byte lengths, or for 2^32 or more narrower ones, so each addition is tested.
    uint64_t sum = 0;
    for (const L len : lengths.as_slice<L>()) {
      if (is_negative(len)) return TarnelError::invalid_argument(fmt::format("Negative uncompressed length {}", len));
      if (widen(len) > max_buffer_len) {
        return TarnelError::invalid_argument(fmt::format("uncompressed length {} exceeds {}", len, max_buffer_len));
      }
      if (__builtin_add_overflow(sum, widen(len), &sum)) {
        return TarnelError::invalid_argument("uncompressed lengths overflow when summed");
      }
    }
    return sum;
  }));
  return CheckedLengths{std::move(lengths), total};
}

}  // namespace tarnel::fsst

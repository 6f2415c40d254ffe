#pragma once
// Run-length arrays over 1024-position chunks ("fastlanes.rle"). Slot 0
// ("values") holds the run values of every chunk in turn, slot 1
// ("indices", u8 or u16, whole chunks) each position's run within its
// chunk and the rows' validity, slot 2 ("values_idx_offsets") where each
// chunk's values begin (relative to entry 0). Row r is position offset + r.
//
// Construction checks the shapes; the contents (offsets that never
// decrease and stay within the values, 1 to 1024 values per chunk, indices
// below their chunk's count) come from files unchecked and are checked by
// every reader, which reports a break as an error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>

namespace tarnel {
class PrimitiveArray;
}

namespace tarnel::fastlanes {

struct RLEData {
  uint64_t offset = 0;

  // An offset of 1024 or more is an error.
  static TarnelResult<RLEData> try_new(uint64_t offset);
  // RLEData { offset: 0 }
  void fmt_debug(DebugWriter& w) const;
};

struct RLE {
  using Data = RLEData;
  static constexpr std::string_view type_name = "RLE";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // The indices' validity over the rows.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // A cast to a primitive type moves onto the values and indices (rle_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class RLEArray {
 public:
  static Id id() { return RLE::id(); }

  static TarnelResult<ArrayRef> try_new(ArrayRef values, ArrayRef indices, ArrayRef values_idx_offsets,
                                        uint64_t offset, uint64_t len);
  // The same parts without their checks, for children known to fit: the
  // compressor's, which it compressed from an encoded array's.
  static ArrayRef new_unchecked(ArrayRef values, ArrayRef indices, ArrayRef values_idx_offsets, uint64_t offset,
                                uint64_t len);
  // The compressor's entry: `rle_compress`.
  static TarnelResult<ArrayRef> encode(const PrimitiveArray& array, ExecutionCtx& ctx);
  static std::optional<RLEArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  // An absent slot stops ("RLEArray values slot must be populated" and the like).
  const ArrayRef& values() const;
  const ArrayRef& indices() const;
  const ArrayRef& values_idx_offsets() const;
  // Where chunk `chunk`'s values begin in the values child: its value idx
  // offset minus entry 0's (wrapping; the readers check the result). Reads
  // those two entries only.
  TarnelResult<uint64_t> values_idx_offset(uint64_t chunk, ExecutionCtx& ctx) const;
  uint64_t offset() const { return array_.data<RLE>().offset; }
  uint64_t len() const { return array_.len(); }

  // Rows [start, stop): the whole chunks they touch (rle_decompress.cpp).
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t stop, ExecutionCtx& ctx) const;

 private:
  explicit RLEArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// Runs of equal bit patterns within each 1024-position chunk; nulls continue
// the run before them (rle_compress.cpp).
TarnelResult<ArrayRef> rle_compress(const PrimitiveArray& array, ExecutionCtx& ctx);
// The rows as a primitive array (rle_decompress.cpp).
TarnelResult<PrimitiveArray> rle_decompress(const RLEArray& array, ExecutionCtx& ctx);

}  // namespace tarnel::fastlanes

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::fastlanes::RLE>::table;

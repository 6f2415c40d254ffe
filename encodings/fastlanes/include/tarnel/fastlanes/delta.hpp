#pragma once
// Delta arrays ("fastlanes.delta"): integers in 1024-value blocks of the
// transposed layout, each lane of each block stored as differences from its
// predecessor, the first from the lane's base. Slot 0 ("bases") holds LANES
// bases per block, slot 1 ("deltas") 1024 differences per block in
// transposed order, with the validity bits in the same permuted order. Row i
// is position offset + i of the decoded blocks.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>

namespace tarnel {
class PrimitiveArray;
}

namespace tarnel::fastlanes {

struct DeltaData {
  uint64_t offset = 0;

  // DeltaData { offset: 0 }
  void fmt_debug(DebugWriter& w) const;
};

struct Delta {
  using Data = DeltaData;
  static constexpr std::string_view type_name = "Delta";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // The deltas' validity put back into row order.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // Decodes the one block that holds the row.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Slices keep the whole blocks they touch.
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class DeltaArray {
 public:
  static Id id() { return Delta::id(); }
  // Lanes of a block of `ptype`: 128, 64, 32 or 16.
  static TarnelResult<uint64_t> lanes(PType ptype);

  static TarnelResult<ArrayRef> try_new(ArrayRef bases, ArrayRef deltas, uint64_t offset, uint64_t len);
  static std::optional<DeltaArray> from_array(ArrayRef array);

  // Rows [start, stop): the blocks they touch, no decoding.
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t stop) const;

  const ArrayRef& array() const& { return array_; }
  const ArrayRef& bases() const { return array_.slots()[0]; }
  const ArrayRef& deltas() const { return array_.slots()[1]; }
  uint64_t offset() const { return array_.data<Delta>().offset; }
  uint64_t len() const { return array_.len(); }

 private:
  explicit DeltaArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// The offset of row 0 inside the first block, which must be below 1024;
// every construction checks it before the array's other checks.
TarnelResult<uint64_t> check_delta_offset(uint64_t offset);
// The rows as a primitive array (delta_decompress.cpp).
TarnelResult<PrimitiveArray> delta_decompress(const DeltaArray& array, ExecutionCtx& ctx);

}  // namespace tarnel::fastlanes

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::fastlanes::Delta>::table;

#pragma once
// Boolean arrays: one bit per row, packed eight to a byte (least significant
// bit first) from a bit offset below 8, and a validity child in slot 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/single_buffer.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/buffer/bit_meta.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

class Mask;
class Patches;
class TarnelSession;

struct BoolData {
  BufferHandle bits;
  BitBufferMeta meta{0, 0};

  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct Bool {
  using Data = BoolData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::bool::vtable::Bool";
  static constexpr bool kCanonical = true;
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static size_t nbuffers(const Data&) { return 1; }
  static BufferHandle buffer(const Data& data, size_t index) { return single_buffer_at("BoolArray", data.bits, index); }
  static std::optional<std::string> buffer_name(const Data&, size_t index) { return single_buffer_name("bits", index); }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
};

// A typed handle over a boolean array.
class BoolArray {
 public:
  friend struct Bool;
  // Narrows the bits to the whole bytes that hold them (no copy). Errors: a
  // validity array of another length.
  static TarnelResult<BoolArray> try_new(BitBuffer bits, Validity validity);
  // `try_new`, stopping with "Failed to create BoolArray" on an error.
  static BoolArray make(BitBuffer bits, Validity validity);
  static BoolArray from_bit_buffer(BitBuffer bits) { return make(std::move(bits), Validity::non_nullable()); }
  static BoolArray from_bools(std::span<const bool> values, Validity validity);
  static BoolArray from_bools(std::initializer_list<bool> values, Validity validity) {
    return from_bools(std::span<const bool>(values.begin(), values.size()), std::move(validity));
  }
  // Bits as stored: errors for an offset of 8 or more, a validity of another
  // length, or a buffer too short for offset + len bits.
  static TarnelResult<BoolArray> try_from_buffer_handle(BufferHandle bits, uint64_t offset, uint64_t len,
                                                        Validity validity);
  // No checks but the offset (a stop at 8 or more).
  static BoolArray new_unchecked(BufferHandle bits, uint64_t offset, uint64_t len, Validity validity);

  // The handle viewed as a boolean array, if it is one.
  static std::optional<BoolArray> from_array(ArrayRef array);
  // `to_bool` (canonical.hpp): the same handle when it is one, else executed.
  static TarnelResult<BoolArray> execute(ArrayRef array, ExecutionCtx& ctx);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  const BoolData& data() const { return array_.data<Bool>(); }
  uint64_t offset() const { return data().meta.offset; }

  // The bits with the array's offset and length; host memory only.
  BitBuffer bit_buffer() const;
  BitBufferView bit_view() const;
  BitBuffer into_bits() &&;
  Validity validity() const;
  // The bit at `index`, whatever the row's validity.
  bool value(uint64_t index) const;

  // The true rows, for arrays without null rows (a stop otherwise). A
  // validity array is read with `ctx`.
  Mask to_mask(ExecutionCtx& ctx) const;
  // True where the row is valid and true.
  Mask to_mask_fill_null_false(ExecutionCtx& ctx) const;

  // The array with the patch values written at their positions; the bytes
  // are written in place when this handle holds them alone.
  TarnelResult<BoolArray> patch(const Patches& patches, ExecutionCtx& ctx) &&;

  // Selections (bool_take.cpp, bool_filter.cpp, bool_slice.cpp). Indices are
  // any integer array; a valid index at or beyond the length is an error.
  TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& indices, ExecutionCtx& ctx) const;
  // For 0 <= start < end <= len, not the whole range.
  TarnelResult<std::optional<ArrayRef>> slice(uint64_t start, uint64_t end) const;
  // For a Values mask of the array's length.
  TarnelResult<std::optional<ArrayRef>> filter(const Mask& mask) const;
  TarnelResult<std::optional<ArrayRef>> filter(const Mask& mask, ExecutionCtx& ctx) const;

  // The same bits with the validity cast to a Bool target's nullability;
  // none for other targets and for casts that need computing.
  TarnelResult<std::optional<ArrayRef>> cast_rule(const DType& target) const;
  // The same bits, null where `mask` (a boolean array) is false or null.
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;

  // The serialized metadata (bool_plugin.cpp): empty for offset 0, else
  // field 1 = the offset. An offset of 8 or more stops.
  std::vector<uint8_t> serialize_metadata() const;
  static std::vector<uint8_t> serialize_metadata(const BoolData& data);
  // The checks of `try_from_buffer_handle`, in its order.
  static TarnelResult<void> check_parts(const BufferHandle& bits, uint64_t offset, uint64_t len,
                                        const Validity& validity);

 private:
  explicit BoolArray(ArrayRef array) : array_(std::move(array)) {}
  static ArrayRef assemble(BufferHandle bits, uint64_t offset, uint64_t len, const Validity& validity);
  ArrayRef array_;
};

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::Bool>::table;

#pragma once
// Byte-bool arrays: a boolean column stored as one byte per row (buffer 0,
// "values"), with the usual validity slot (slot 0, "validity"). Any non-zero
// byte is true, in single values, in decoding and in every kernel alike;
// bytes under null rows mean nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/buffer/buffer_handle.hpp>

namespace tarnel::bytebool {

struct ByteBoolData {
  BufferHandle buffer;

  // ByteBoolData { buffer: ... }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct ByteBool {
  using Data = ByteBoolData;
  static constexpr std::string_view type_name = "tarnel_bytebool::ByteBool";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "validity".
  static std::string slot_name(const Data& data, size_t slot);
  static std::vector<BufferHandle> buffers(const Data& data) { return {data.buffer}; }
  static std::vector<std::string> buffer_names(const Data&) { return {"values"}; }
  // Exactly one buffer ("Expected 1 buffer, got {}").
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Casts of nullability, masks and slices on the validity alone (bytebool_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Packed into a boolean array.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class ByteBoolArray {
 public:
  static Id id() { return ByteBool::id(); }

  // Bool, nullable unless the validity is NonNullable. A validity array of
  // another length than the bytes is a programming error.
  static ArrayRef make(BufferHandle bytes, Validity validity);
  static std::optional<ByteBoolArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const BufferHandle& buffer() const { return array_.data<ByteBool>().buffer; }
  // The bytes in host memory; a device buffer is a programming error.
  std::span<const uint8_t> bytes() const;
  // The validity held in slot 0.
  Validity validity() const;

 private:
  explicit ByteBoolArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// One bit per byte: set exactly where the byte is not 0.
BitBuffer bytes_to_bits(const ByteBoolArray& array);

// ---- Kernels (bytebool_take.cpp, bytebool_boolean.cpp, bytebool_cast.cpp) ----------------
// The bytes at `indices`; an index under a null is not read (its row is null),
// a valid index past the end is out of bounds.
TarnelResult<ArrayRef> bytebool_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);
// And/Or with a constant or another byte-bool array, as a boolean array; none otherwise.
TarnelResult<std::optional<ArrayRef>> bytebool_boolean(const ArrayRef& array, const ArrayRef& other, bool is_and,
                                                       ExecutionCtx& ctx);
// The same bytes under the validity of a Bool `target`; none for other targets.
TarnelResult<std::optional<ArrayRef>> bytebool_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx);

}  // namespace tarnel::bytebool

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::bytebool::ByteBool>::table;

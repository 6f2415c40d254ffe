#pragma once
// Offset arrays: Utf8 or Binary values back to back in one byte buffer, with
// an integer offsets child (slot 0) giving where each row starts and ends;
// slot 1 holds the validity. They come from files, FSST and Arrow, and
// execute into view arrays. Offsets are byte positions in the buffer itself:
// a sliced array keeps the whole buffer and its first offset need not be 0.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tarnel/array/array/adapter.hpp"
#include "tarnel/array/array/single_buffer.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer_handle.hpp"

namespace tarnel {

class ArrayKernels;
class Mask;

struct VarBinData {
  BufferHandle bytes;

  // The record after the parts were validated together (`VarBinArray::validate`).
  static TarnelResult<VarBinData> try_new(const ArrayRef& offsets, BufferHandle bytes, const DType& dtype,
                                          const Validity& validity, ExecutionCtx& ctx);

  // VarBinData { bytes: BufferHandle(..) }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct VarBin {
  using Data = VarBinData;
  static constexpr std::string_view type_name = "tarnel_array::arrays::varbin::vtable::VarBin";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static size_t nbuffers(const Data&) { return 1; }
  static BufferHandle buffer(const Data& data, size_t index) { return single_buffer_at("VarBinArray", data.bytes, index); }
  // Unlike the other one-buffer encodings, a name beyond the count is a programming error.
  static std::optional<std::string> buffer_name(const Data&, size_t index) {
    if (index != 0) tarnel_stop(fmt::format("VarBinArray buffer_name index {} out of bounds", index));
    return "bytes";
  }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // One step: the view array of the same values.
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

// The parts of an offset array, each shared.
struct VarBinParts {
  Validity validity;
  DType dtype;
  ArrayRef offsets;
  BufferHandle bytes;
};

// A typed handle over an offset array.
class VarBinArray {
 public:
  static Id id() { return VarBin::id(); }

  // Constructors without checks; the length is the number of offsets minus
  // one (0 without offsets).
  static VarBinArray make(ArrayRef offsets, ByteBuffer bytes, DType dtype, Validity validity);
  static VarBinArray new_unchecked(ArrayRef offsets, BufferHandle bytes, DType dtype, Validity validity);
  // `validate`, then the array.
  static TarnelResult<VarBinArray> try_new(ArrayRef offsets, BufferHandle bytes, DType dtype, Validity validity,
                                           ExecutionCtx& ctx);
  // Offsets type and nullability, dtype, validity against nullability and
  // length, at least one offset; for Utf8 on the host also the last offset
  // against the bytes and the UTF-8 of every valid row (offsets and validity
  // are read with `ctx`).
  static TarnelResult<void> validate(const ArrayRef& offsets, const BufferHandle& bytes, const DType& dtype,
                                     const Validity& validity, ExecutionCtx& ctx);

  // The handle viewed as an offset array, if it is one.
  static std::optional<VarBinArray> from_array(ArrayRef array);
  static VarBinParts from_array_ref(const ArrayRef& array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  // Slot 0; stops with "VarBinArray offsets slot" when absent.
  const ArrayRef& offsets() const;
  const BufferHandle& bytes() const { return array_.data<VarBin>().bytes; }
  Validity validity() const;
  // Offset `i` (0 to len inclusive) as a byte position; stops out of range.
  uint64_t offset_at(uint64_t i, ExecutionCtx& ctx) const;

  // ---- kernels (one file each) ------------------------------------------
  // The view array of the same values, dtype and validity (canonical.cpp).
  TarnelResult<ArrayRef> canonicalize(ExecutionCtx& ctx) const;
  // Rows gathered by integer indices into new compact bytes (take.cpp).
  TarnelResult<ArrayRef> take(const ArrayRef& indices, ExecutionCtx& ctx) const;
  // The rows of a Values mask into new compact bytes (filter.cpp).
  TarnelResult<ArrayRef> filter(const Mask& mask, ExecutionCtx& ctx) const;
  TarnelResult<ArrayRef> filter_by_slices(std::span<const std::pair<uint64_t, uint64_t>> slices,
                                          uint64_t true_count, ExecutionCtx& ctx) const;
  TarnelResult<ArrayRef> filter_by_indices(std::span<const uint64_t> indices, uint64_t true_count,
                                           ExecutionCtx& ctx) const;
  // Nullability casts and masks over the same offsets and bytes (cast.cpp).
  TarnelResult<std::optional<ArrayRef>> cast(const DType& target, ExecutionCtx& ctx) const;
  TarnelResult<std::optional<ArrayRef>> reduce_cast(const DType& target) const;
  TarnelResult<ArrayRef> mask(const ArrayRef& mask) const;
  TarnelResult<ArrayRef> rebuild(DType dtype, Validity validity, ExecutionCtx& ctx) const;
  // Rows [start, end), sharing the bytes (slice.cpp).
  TarnelResult<ArrayRef> slice(uint64_t start, uint64_t end) const;
  // This array against `rhs` of the same length (compare.cpp): the boolean
  // result for a constant, computed byte-wise; none for another offset array;
  // for any other operand the lazy comparison of this array's view form.
  TarnelResult<std::optional<ArrayRef>> compare(const ArrayRef& rhs, CompareOperator op, ExecutionCtx& ctx) const;

 private:
  explicit VarBinArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// The Scalar of one value for a Utf8 (checked to be UTF-8) or Binary dtype.
TarnelResult<Scalar> varbin_scalar(ByteBuffer value, const DType& dtype);

}  // namespace tarnel

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::VarBin>::table;

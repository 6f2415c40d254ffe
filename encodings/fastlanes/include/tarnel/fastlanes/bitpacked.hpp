#pragma once
// Bit-packed arrays ("fastlanes.bitpacked"): integers of one type stored in
// `bit_width` bits each, in 1024-value blocks of the FastLanes layout
// (fl_layout.hpp), with the values that do not fit kept whole as patches.
// Row i is block position `offset` + i of the concatenated blocks.
//
// Slots: 0 "patch_indices", 1 "patch_values", 2 "patch_chunk_offsets",
// 3 "validity_child"; one buffer, "packed".
//
// Invariants of every array built through the checked constructor (and so
// of every array read from a file): an integer type; a bit width no wider
// than the type; an offset below 1024; a host packed buffer aligned to the
// type's width and holding exactly bit_width * 128 bytes per block; patches
// of the array's length and type; a validity array of the array's length.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>
#include <tarnel/array/validity/validity.hpp>
#include <tarnel/buffer/buffer_handle.hpp>

namespace tarnel {
class PrimitiveArray;
class ArrayBuilder;
class Mask;
struct BetweenOptions;
}

namespace tarnel::fastlanes {

struct BitPackedData {
  uint16_t offset = 0;
  uint8_t bit_width = 0;
  BufferHandle packed;
  std::optional<PatchesData> patches_data{};

  // A bit width above 64 or an offset of 1024 or more is an error.
  static TarnelResult<BitPackedData> try_new(BufferHandle packed, const std::optional<Patches>& patches,
                                             uint64_t bit_width, uint64_t offset);

  // BitPackedData { offset: 0, bit_width: 3, packed: BufferHandle(..), patches_data: None }
  void fmt_debug(DebugWriter& w) const;
};

struct BitPacked {
  using Data = BitPackedData;
  static constexpr std::string_view type_name = "BitPacked";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // A patched row gives its patch, any other row one value read from its block.
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  static std::vector<BufferHandle> buffers(const Data& data) { return {data.packed}; }
  static std::vector<std::string> buffer_names(const Data&) { return {"packed"}; }
  static TarnelResult<Data> with_buffers(const Data& data, const ArrayRef& array, std::vector<BufferHandle> buffers);
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Casts that only change nullability and slices of arrays without patches
  // (bitpacked_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decoding into a primitive builder of the array's type (bitpacked_into_builder.cpp).
  static TarnelResult<void> append_to_builder(const Data& data, const ArrayRef& array, ArrayBuilder& builder,
                                              ExecutionCtx& ctx);
  // Unpacking into a primitive array (bitpacked_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

// A bit-packed array taken apart (`BitPackedArray::into_parts`): what
// `BitPackedArray::try_new` builds it from again, less the value type.
struct BitPackedArrayParts {
  BufferHandle packed;
  uint8_t bit_width = 0;
  uint16_t offset = 0;
  std::optional<Patches> patches;
  Validity validity = Validity::non_nullable();
  uint64_t len = 0;
};

class BitPackedArray {
 public:
  static Id id() { return BitPacked::id(); }

  // Checked construction; the array's type is `ptype` with the validity's nullability.
  static TarnelResult<ArrayRef> try_new(BufferHandle packed, PType ptype, const Validity& validity,
                                        const std::optional<Patches>& patches, uint64_t bit_width, uint64_t len,
                                        uint64_t offset);

  static std::optional<BitPackedArray> from_array(ArrayRef array);

  // The packed buffer (shared), width, offset, patches, validity and length;
  // the handle is released.
  BitPackedArrayParts into_parts() &&;

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  const BitPackedData& data() const { return array_.data<BitPacked>(); }
  uint8_t bit_width() const { return data().bit_width; }
  uint16_t offset() const { return data().offset; }
  const BufferHandle& packed() const { return data().packed; }
  uint64_t len() const { return array_.len(); }
  PType ptype() const { return array_.dtype().as_ptype(); }
  std::optional<Patches> patches() const;
  TarnelResult<Validity> validity() const { return array_.validity(); }
  // The packed bytes in host memory (checked at construction).
  std::span<const uint8_t> packed_bytes() const;
  // Blocks the packed buffer holds: ceil((offset + len) / 1024).
  uint64_t num_blocks() const;

 private:
  explicit BitPackedArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// ---- Encoding (bitpacked_compress.cpp) --------------------------------------------------
// Counter k: rows whose value needs exactly k bits (nulls count as 0 bits);
// bits(type) + 1 counters.
TarnelResult<std::vector<uint64_t>> bit_width_histogram(const PrimitiveArray& array, ExecutionCtx& ctx);
// The width of least estimated size: packed bytes plus bytes_per_exception
// per value that does not fit. The type's full width means packing does not pay.
TarnelResult<uint8_t> choose_bit_width(PType ptype, std::span<const uint64_t> histogram);
uint64_t bytes_per_exception(PType ptype);
// Packs at `bit_width` (below the type's width); the values that need more
// bits become patches. Negative values are refused. `histogram`, when given,
// must be this array's.
TarnelResult<ArrayRef> bitpack_encode(const PrimitiveArray& array, uint8_t bit_width,
                                      std::optional<std::span<const uint64_t>> histogram, ExecutionCtx& ctx);
// Packs values known to fit `bit_width` (up to the type's width), without patches.
TarnelResult<ArrayRef> bitpack_encode_unchecked(const PrimitiveArray& array, uint8_t bit_width);

// ---- Decoding (bitpacked_decompress.cpp) --------------------------------------------------
// The values with the patches applied and the array's validity.
TarnelResult<PrimitiveArray> unpack_to_primitive(const BitPackedArray& array, ExecutionCtx& ctx);
// Appends every row to `builder`, a primitive builder of the array's type or
// of a type that holds every value of it (an unsigned type to any wider
// integer type, a signed one to a wider signed type), which makes room first.
TarnelResult<void> unpack_into_builder(const BitPackedArray& array, ArrayBuilder& builder, ExecutionCtx& ctx);
// Rows [start, end) of a bit-packed array: the blocks they touch, with the
// patches sliced along (bitpacked_slice.cpp).
TarnelResult<ArrayRef> bitpacked_slice(const BitPackedArray& array, uint64_t start, uint64_t end, ExecutionCtx& ctx);
// The same without a context: none when the array has patches.
TarnelResult<std::optional<ArrayRef>> bitpacked_slice_unpatched(const ArrayRef& array, uint64_t start, uint64_t end);

// ---- Take and filter on the packed blocks ------------------------------------------------
// Rows at `indices` (any integer array): a null index gives a null row; an
// index a valid slot holds that is negative or not below the length is an
// error. More than one index per eight rows decodes the array first.
TarnelResult<ArrayRef> bitpacked_take(const BitPackedArray& array, const ArrayRef& indices, ExecutionCtx& ctx);
// The rows `mask` keeps as a primitive array, read from their blocks; none
// (declined) for a mask without explicit values or denser than the share at
// which decoding the array costs less (3% for 8- and 16-bit values, 7.5% for
// 32-bit, 9% for 64-bit).
TarnelResult<std::optional<ArrayRef>> bitpacked_filter(const BitPackedArray& array, const Mask& mask,
                                                       ExecutionCtx& ctx);

// ---- Predicates on the packed blocks (compute/) --------------------------------------------
// What the predicates test of each row: its stored value, or the signed
// value of the same width whose zig-zag image it is (0, 1, 2, 3 read as 0,
// -1, 1, -2), so that a zig-zag column over bit-packing is tested in the
// same pass that unpacks it.
enum class PackedForm : uint8_t { Stored, ZigZag };

// Declined (none) unless the bounds or the constant are non-null constants of
// the type of the values tested (the array's own, or for ZigZag the signed
// type of its width); the result is a Bool array with the array's validity.
// `added` is added to every value before the test, wrapping in the type's
// width (a frame of reference tests its offsets with its reference so).
TarnelResult<std::optional<ArrayRef>> bitpacked_between(const BitPackedArray& array, const ArrayRef& lower,
                                                        const ArrayRef& upper, const BetweenOptions& options,
                                                        ExecutionCtx& ctx, PackedForm form = PackedForm::Stored,
                                                        uint64_t added = 0);
// Row i is `row i OP constant`, the array on the left.
TarnelResult<std::optional<ArrayRef>> bitpacked_compare(const BitPackedArray& array, const ArrayRef& other,
                                                        CompareOperator op, ExecutionCtx& ctx,
                                                        PackedForm form = PackedForm::Stored);
// The same with every row's stored bits read as an unsigned integer of the
// type's width (the low bits of `constant`), whatever the array's type: a
// frame of reference compares its offsets from the reference so.
TarnelResult<ArrayRef> bitpacked_compare_bits(const BitPackedArray& array, uint64_t constant, CompareOperator op,
                                              Nullability nullability, ExecutionCtx& ctx);

}  // namespace tarnel::fastlanes

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::fastlanes::BitPacked>::table;

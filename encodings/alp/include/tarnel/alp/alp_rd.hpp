#pragma once
// ALP-RD arrays ("tarnel.alprd"): real doubles (or floats) whose bit
// patterns are split at `right_bit_width` r into a left part (the bits
// above r, at most 16 of them) and a right part (the low r bits). Left parts
// are stored as codes into a dictionary of at most 8 entries; the few that
// miss it are patches whose values are the left parts themselves. A value's
// bits are (left << r) | right.
//
// Five slots: "left_parts" (unsigned codes, carrying the array's validity),
// "right_parts" (u32 for f32, u64 for f64, non-nullable), "patch_indices",
// "patch_values" (u16 left parts) and "patch_chunk_offsets" (the last three
// empty without patches). No buffers; the dictionary lives in the record.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>
#include <tarnel/buffer/buffer.hpp>
#include <tarnel/mask/mask.hpp>

namespace tarnel::alp {

inline constexpr size_t kMaxDictSize = 8;
inline constexpr uint8_t kMaxLeftBits = 16;

struct ALPRDData {
  std::optional<PatchesData> patches_data{};
  Buffer<uint16_t> left_parts_dictionary{};
  uint8_t right_bit_width = 0;

  // ALPRDData { patches_data: None, left_parts_dictionary: [2046, 2047], right_bit_width: 51 }
  void fmt_debug(DebugWriter& w) const;
};

struct ALPRD {
  using Data = ALPRDData;
  static constexpr std::string_view type_name = "tarnel_alp::alp_rd::ALPRD";
  static Id id();

  // Slot list, types, lengths, the dictionary's size and a right bit width
  // below the float's width: errors, since rebuilt arrays come from files.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // The left parts' validity.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // "right_bit_width: 51" and ", patch_offset: 0" with patches.
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Casts of nullability and masks pushed into the left parts (alp_rd_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Children to primitive arrays first, then the decode (alp_rd_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

inline constexpr size_t kLeftPartsSlot = 0;
inline constexpr size_t kRightPartsSlot = 1;
inline constexpr size_t kRdPatchIndicesSlot = 2;
inline constexpr size_t kRdPatchValuesSlot = 3;
inline constexpr size_t kRdPatchChunkOffsetsSlot = 4;

struct ALPRDParts {
  ArrayRef left_parts;
  ArrayRef right_parts;
  Buffer<uint16_t> left_parts_dictionary;
  uint8_t right_bit_width = 0;
  std::optional<Patches> patches;
};

class ALPRDArray {
 public:
  static Id id() { return ALPRD::id(); }

  static TarnelResult<ArrayRef> try_new(DType dtype, ArrayRef left_parts, Buffer<uint16_t> dictionary,
                                        ArrayRef right_parts, uint8_t right_bit_width,
                                        std::optional<Patches> patches);
  // For parts that keep the invariants by construction (slices, nullability casts).
  static ArrayRef new_unchecked(DType dtype, ArrayRef left_parts, Buffer<uint16_t> dictionary, ArrayRef right_parts,
                                uint8_t right_bit_width, std::optional<Patches> patches);
  static ArraySlots make_slots(ArrayRef left_parts, ArrayRef right_parts, const std::optional<Patches>& patches);

  static const ArrayRef& left_parts(const ArrayRef& array);
  static const ArrayRef& right_parts(const ArrayRef& array);
  static std::optional<Patches> patches(const ArrayRef& array);
  static ALPRDParts into_parts(const ArrayRef& array);

  // Selections pushed into the parts (alp_rd_rules.cpp): the dictionary and
  // the split are shared by every result.
  static TarnelResult<std::optional<ArrayRef>> slice_kernel(const ArrayRef& array, uint64_t start, uint64_t end,
                                                            ExecutionCtx& ctx);
  static TarnelResult<std::optional<ArrayRef>> filter_kernel(const ArrayRef& array, const Mask& mask,
                                                             ExecutionCtx& ctx);
  static TarnelResult<std::optional<ArrayRef>> take_kernel(const ArrayRef& array, const ArrayRef& indices,
                                                           ExecutionCtx& ctx);
  // Rows where `mask` (canonical booleans) is false become null.
  static TarnelResult<std::optional<ArrayRef>> mask_kernel(const ArrayRef& array, const ArrayRef& mask);
};

// `array op other` and lower (<, <=) array (<, <=) upper for constants of
// the array's float type, under the float order (totalOrder), from the left
// codes alone when no constant falls inside a dictionary entry's range of
// values; patched rows read their own right part (alp_rd_compare.cpp). None
// otherwise (decoding answers faster then) and for another operand.
TarnelResult<std::optional<ArrayRef>> alp_rd_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                     ExecutionCtx& ctx);
TarnelResult<std::optional<ArrayRef>> alp_rd_between(const ArrayRef& array, const ArrayRef& lower,
                                                     const ArrayRef& upper, const BetweenOptions& options,
                                                     ExecutionCtx& ctx);

// The kernels above as the generic parent adaptors read them.
struct ALPRDKernels {
  using Encoding = ALPRD;
  static constexpr std::string_view name = "ALPRD";
  static constexpr auto slice = &ALPRDArray::slice_kernel;
  static constexpr auto filter = &ALPRDArray::filter_kernel;
  static constexpr auto take = &ALPRDArray::take_kernel;
  static constexpr auto reduce_mask = &ALPRDArray::mask_kernel;
  static constexpr auto compare = &alp_rd_compare;
  static constexpr auto between = &alp_rd_between;
};

// The split of a column: where to cut and which left parts get codes.
class ALPRDEncoder {
 public:
  // From a sample of values (null rows take part as stored): for each left
  // width 1 to 16, the 8 most frequent left parts (ties broken by the
  // smaller left part, so files are deterministic) and the cost of the
  // rest as exceptions; the cheapest width wins, ties to the narrower left
  // part. An empty sample gives width 0 and no dictionary.
  static ALPRDEncoder from_sample(std::span<const float> sample);
  static ALPRDEncoder from_sample(std::span<const double> sample);
  ALPRDEncoder(uint8_t right_bit_width, std::vector<uint16_t> dictionary)
      : right_bit_width_(right_bit_width), dictionary_(std::move(dictionary)) {}

  uint8_t right_bit_width() const { return right_bit_width_; }
  const std::vector<uint16_t>& dictionary() const { return dictionary_; }

  // An f32 or f64 array as an ALP-RD array: u16 codes with the input's
  // validity bit-packed at the dictionary's code width, right parts
  // bit-packed at the right bit width, and the left parts that miss the
  // dictionary as patches (u64 indices bit-packed at the last index's
  // width, u16 values). An encoder without a dictionary, or another type,
  // is an error.
  TarnelResult<ArrayRef> encode(const PrimitiveArray& array) const;

 private:
  uint8_t right_bit_width_ = 0;
  std::vector<uint16_t> dictionary_;
};

// Left codes and right parts back to the floats' bits, in place in `right`:
// (dictionary[code] or the patch's left part) << r | right. Codes outside the
// dictionary and patches outside the rows are errors (they come from files).
TarnelResult<void> alp_rd_decode(std::span<const uint16_t> codes, std::span<const uint16_t> dictionary,
                                 uint8_t right_bit_width, std::span<uint32_t> right, const std::optional<Patches>& patches,
                                 ExecutionCtx& ctx);
TarnelResult<void> alp_rd_decode(std::span<const uint16_t> codes, std::span<const uint16_t> dictionary,
                                 uint8_t right_bit_width, std::span<uint64_t> right, const std::optional<Patches>& patches,
                                 ExecutionCtx& ctx);

}  // namespace tarnel::alp

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::alp::ALPRD>::table;

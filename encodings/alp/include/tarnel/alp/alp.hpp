#pragma once
// ALP arrays ("tarnel.alp"): an f32 or f64 column stored as signed integers
// of the same width under one pair of decimal exponents {e, f} (an integer n
// stands for (n * 10^f) * 10^-e), with the values that do not come back bit
// for bit held as patches of their exact floats.
//
// Four slots: "encoded" (i32 for f32, i64 for f64, carrying the array's
// validity), "patch_indices", "patch_values" and "patch_chunk_offsets" (the
// last three empty without patches, the last alone empty without chunk
// offsets). No buffers. The logical type always follows from the encoded
// child: Primitive(i32, n) gives Primitive(f32, n), i64 gives f64.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/patches/patches.hpp>

namespace tarnel::alp {

struct Exponents {
  uint8_t e = 0;  // the value is multiplied by 10^e to encode
  uint8_t f = 0;  // and then by 10^-f

  bool operator==(const Exponents&) const = default;
  // Exponents { e: 2, f: 0 }
  void fmt_debug(DebugWriter& w) const;
};

struct ALPData {
  std::optional<PatchesData> patches_data{};
  Exponents exponents{};

  // ALPData { patches_data: None, exponents: Exponents { e: 2, f: 0 } }
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct ALP {
  using Data = ALPData;
  static constexpr std::string_view type_name = "tarnel_alp::alp::ALP";
  static Id id();

  // The invariants of every ALP array (slot list, exponent bounds, patches,
  // length and type against the encoded child); errors, never stops, since
  // rebuilt arrays come from files.
  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // The encoded child's validity; patches never change it.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // One row without decoding the array (alp_scalar_at.cpp).
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // "exponents: e: 2, f: 0" and ", patch_offset: 0" with patches.
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Between, cast and mask parents rewritten onto the encoded child (alp_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Children to primitive arrays first, then the decode (alp_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

inline constexpr size_t kEncodedSlot = 0;
inline constexpr size_t kPatchIndicesSlot = 1;
inline constexpr size_t kPatchValuesSlot = 2;
inline constexpr size_t kPatchChunkOffsetsSlot = 3;

struct ALPParts {
  ArrayRef encoded;
  Exponents exponents;
  std::optional<Patches> patches;
};

class ALPArray {
 public:
  static Id id() { return ALP::id(); }

  // Primitive(i32, n) -> Primitive(f32, n), Primitive(i64, n) -> Primitive(f64, n);
  // anything else is "ALP encoded ints have invalid DType {}".
  static TarnelResult<DType> dtype_from_encoded(const DType& encoded);

  // For parts known to be valid (the encoder, rules whose results keep the
  // invariants); an encoded child of another type stops.
  static ArrayRef make(ArrayRef encoded, Exponents exponents, std::optional<Patches> patches);
  // Validated.
  static TarnelResult<ArrayRef> try_new(ArrayRef encoded, Exponents exponents, std::optional<Patches> patches);

  // Slot 0 (an absent one stops: every ALP array has it).
  static const ArrayRef& encoded(const ArrayRef& array);
  static Exponents exponents(const ArrayRef& array) { return array.data<ALP>().exponents; }
  static std::optional<Patches> patches(const ArrayRef& array);
  static ALPParts into_parts(const ArrayRef& array);
};

}  // namespace tarnel::alp

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::alp::ALP>::table;

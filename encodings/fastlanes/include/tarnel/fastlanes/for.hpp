#pragma once
// Frame-of-reference arrays ("fastlanes.for"): an integer column stored as
// each row's distance from one reference value (wrapping in the type's
// width). Slot 0 ("encoded") holds the distances with the array's type and
// validity; the data record the reference, a non-null scalar of that type.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel {
class PrimitiveArray;
}

namespace tarnel::fastlanes {

struct FoRData {
  Scalar reference;

  // FoRData { reference: 5u32 }
  void fmt_debug(DebugWriter& w) const;
};

struct FoR {
  using Data = FoRData;
  static constexpr std::string_view type_name = "FoR";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  static std::string slot_name(const Data& data, size_t slot);
  // "reference: 5u32"
  static void fmt_metadata(const Data& data, std::string& out);
  static void hash(const Data& data, Hasher& h, EqPrecision precision);
  static bool eq(const Data& a, const Data& b, EqPrecision precision);
  // Filter, slice and cast move onto the encoded child (for_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decoding (for_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class FoRArray {
 public:
  static Id id() { return FoR::id(); }

  // The reference takes the encoded child's nullability; a null or
  // non-integer reference is an error.
  static TarnelResult<ArrayRef> try_new(ArrayRef encoded, const Scalar& reference);
  static std::optional<FoRArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  // An absent slot stops ("FoRArray encoded slot").
  const ArrayRef& encoded() const;
  const Scalar& reference() const { return array_.data<FoR>().reference; }
  uint64_t len() const { return array_.len(); }
  PType ptype() const { return array_.dtype().as_ptype(); }

 private:
  explicit FoRArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// A reference must hold a value of an integer type: every construction and
// rebuild checks it.
TarnelResult<void> validate_reference(const Scalar& reference);

// The column's minimum as the reference, every row minus it (for_compress.cpp).
// An array without a valid value has no minimum and is an error.
TarnelResult<ArrayRef> for_compress(const PrimitiveArray& array, ExecutionCtx& ctx);
// The distances from `reference` (wrapping), nulls as 0, the same validity.
TarnelResult<PrimitiveArray> for_compress_values(const PrimitiveArray& array, const Scalar& reference,
                                                 ExecutionCtx& ctx);
// Every row's distance plus the reference (for_decompress.cpp). Over a
// bit-packed child the blocks are unpacked with the reference added in the
// same pass.
TarnelResult<PrimitiveArray> for_decompress(const FoRArray& array, ExecutionCtx& ctx);

}  // namespace tarnel::fastlanes

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::fastlanes::FoR>::table;

#pragma once
// Decimal byte-parts arrays: a decimal column stored as one signed integer
// column (slot 0, "msp", the most significant part) holding each row's
// unscaled value. Nothing ties the part's width to the width the precision
// would pick: a decimal(18,2) column may have an i8 part. The format keeps
// room for less significant parts; this version writes and reads none.
//
// Decoding checks every valid value against the precision, so a file's
// part can never hand on a decimal its type cannot hold.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>

namespace tarnel::decimal_byte_parts {

struct DecimalBytePartsData {
  // Reserved for less significant parts; always empty.
  std::vector<ArrayRef> _lower_parts;

  // DecimalBytePartsData { _lower_parts: [] }
  void fmt_debug(DebugWriter& w) const;
  // The part's type must be a signed integer ("decimal bytes parts, first part must be a signed array").
  static TarnelResult<DecimalBytePartsData> try_new(const DType& msp_dtype);
};

// The encoding's traits, from which its table of operations is made.
struct DecimalByteParts {
  using Data = DecimalBytePartsData;
  static constexpr std::string_view type_name = "tarnel_decimal_byte_parts::DecimalByteParts";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // The part's value at the row, as an i64 decimal value (decimal_byte_parts_decompress.cpp).
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "msp".
  static std::string slot_name(const Data& data, size_t slot);
  // Filters, nullability casts, masks and slices of the part (decimal_byte_parts_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // A decimal array over the part's own values (decimal_byte_parts_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class DecimalBytePartsArray {
 public:
  static Id id() { return DecimalByteParts::id(); }

  // Decimal(precision, scale) with the part's nullability.
  static TarnelResult<ArrayRef> try_new(ArrayRef msp, uint8_t precision, int8_t scale);
  static std::optional<DecimalBytePartsArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  // An absent slot stops ("DecimalBytePartsArray msp slot").
  const ArrayRef& msp() const;

 private:
  explicit DecimalBytePartsArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// ---- decimal_byte_parts_compress.cpp ---------------------------------------------------
// A decimal column in its narrowest storage (`narrowed`, a decimal array) and,
// when its unscaled values fit 64 bits, those values as a signed integer
// column over the same bytes (`msp`), ready to be compressed as a part.
struct DecimalSplit {
  ArrayRef narrowed;
  std::optional<ArrayRef> msp;
};
TarnelResult<DecimalSplit> split_decimal(const ArrayRef& decimals, ExecutionCtx& ctx);
// A decimal column as byte parts over that part; an error when a value needs
// more than 64 bits.
TarnelResult<ArrayRef> decimal_byte_parts_encode(const ArrayRef& decimals, ExecutionCtx& ctx);

// ---- decimal_byte_parts_compare.cpp / _take.cpp ----------------------------------------
// Comparison with a decimal constant as a comparison of the part; a constant
// outside the part's integer range answers every row alike (when no row is null).
TarnelResult<std::optional<ArrayRef>> decimal_byte_parts_compare(const ArrayRef& array, const ArrayRef& other,
                                                                 CompareOperator op, ExecutionCtx& ctx);
// The rows at `codes`, as byte parts over the taken part.
TarnelResult<ArrayRef> decimal_byte_parts_take(const ArrayRef& array, const ArrayRef& codes);

}  // namespace tarnel::decimal_byte_parts

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::decimal_byte_parts::DecimalByteParts>::table;

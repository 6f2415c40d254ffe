#pragma once
// The plug-in of the decimal encoding: metadata `DecimalMetadata` (the
// storage width), one values buffer, an optional validity child.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel {

// Field 1 (varint): the DecimalType code of the values; I8 (0) is not
// written. A code outside 1..5 reads as I8.
struct DecimalMetadata {
  int32_t values_type = 0;
  // The type `values_type` names, as the reader takes it.
  DecimalType stored_type() const;
  TARNEL_PROTO_MESSAGE(DecimalMetadata);
};

struct DecimalPlugin {
  using Encoding = Decimal;
  static constexpr std::string_view name = "Decimal";
  static constexpr size_t validity_slot = 0;

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const DecimalData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Decimal>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers,
                                                 const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the decimal encoding's plug-in, kernels, rules and aggregate kernels.
void register_decimal(const EncodingTables& tables);

}  // namespace tarnel

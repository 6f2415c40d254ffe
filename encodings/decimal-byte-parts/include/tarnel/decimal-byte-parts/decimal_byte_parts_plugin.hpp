#pragma once
// The plug-in of the decimal byte-parts encoding ("tarnel.decimal_byte_parts"):
// the metadata message `DecimalBytesPartsMetadata` (the part's element type
// and a count of lower parts that must be 0), no buffers, the part as child 0;
// and the one routine that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/proto/schema.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::decimal_byte_parts {

struct DecimalBytesPartsMetadata {
  int32_t zeroth_child_ptype = 0;
  uint32_t lower_part_count = 0;
  TARNEL_PROTO_MESSAGE(DecimalBytesPartsMetadata);
};

struct DecimalBytePartsPlugin {
  using Encoding = DecimalByteParts;
  static constexpr std::string_view name = "DecimalByteParts";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const DecimalBytePartsData& data,
                                                               const ArrayRef& array);
  static TarnelResult<ArrayParts<DecimalByteParts>> build(const DType& dtype, uint64_t len,
                                                          std::span<const uint8_t> metadata,
                                                          std::span<const BufferHandle> buffers,
                                                          const ArrayChildren& children,
                                                          const TarnelSession& session);
};

// Adds the plug-in, the execute-parent kernels (compare under "tarnel.binary",
// take under "tarnel.dict"), the is-constant aggregate kernel and the row-fetch
// hook.
void register_decimal_byte_parts(const EncodingTables& tables);

// Supplies `SessionPart::DecimalByteParts`.
void add_decimal_byte_parts_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::decimal_byte_parts

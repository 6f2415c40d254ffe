#pragma once
// The plug-in of the variant encoding: metadata `VariantMetadataProto`, no
// buffers, the core storage and an optional shredded child.

#include <optional>

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/variant/variant.hpp"
#include "tarnel/proto/dtype.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel {

// Field 1 (message): the shredded child's type; absent without a shredded child.
struct VariantMetadataProto {
  std::optional<proto::DTypeProto> shredded_dtype{};
  TARNEL_PROTO_MESSAGE(VariantMetadataProto);
};

struct VariantPlugin {
  using Encoding = Variant;
  static constexpr std::string_view name = "Variant";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const EmptyArrayData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Variant>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                 std::span<const BufferHandle> buffers,
                                                 const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the variant encoding's plug-in, kernels, rules and aggregate kernels.
void register_variant(const EncodingTables& tables);

}  // namespace tarnel

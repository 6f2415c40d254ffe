#pragma once
// The plug-in of the offset encoding: metadata `VarBinMetadata` (the offsets
// type), one bytes buffer, the offsets child and an optional validity child.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/proto/schema.hpp"

namespace tarnel {

// Field 1 (varint): the PType code of the offsets; u8 (0) is not written. A
// code outside the PType range reads as u8.
struct VarBinMetadata {
  int32_t offsets_ptype = 0;
  TARNEL_PROTO_MESSAGE(VarBinMetadata);
};

struct VarBinPlugin {
  using Encoding = VarBin;
  static constexpr std::string_view name = "VarBin";
  static constexpr size_t validity_slot = 1;

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const VarBinData& data, const ArrayRef& array);
  // Every fault of the stored parts is an error; a Utf8 array on the host is validated in full.
  static TarnelResult<ArrayParts<VarBin>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                std::span<const BufferHandle> buffers,
                                                const ArrayChildren& children, const TarnelSession& session);
};

class EncodingTables;

// Adds the varbin encoding's plug-in, kernels, rules and aggregate kernels.
void register_varbin(const EncodingTables& tables);

}  // namespace tarnel

#pragma once
// The plug-in of the zstd encoding ("tarnel.zstd"): metadata `ZstdMetadata`,
// the buffers (dictionary when present, then every frame) and at most one
// child, the validity; and the one routine that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/zstd/zstd.hpp"

namespace tarnel {
class EncodingTables;
}

namespace tarnel::zstd {

struct ZstdPlugin {
  using Encoding = Zstd;
  static constexpr std::string_view name = "Zstd";
  static constexpr size_t validity_slot = 0;

  // A window narrower than the unsliced rows has no place in the metadata:
  // writing it as if whole would bring back rows the array does not show,
  // so it is refused.
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ZstdData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Zstd>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

// Adds the plug-in and the row-fetch hook.
void register_zstd(const EncodingTables& tables);

// Supplies `SessionPart::Zstd`: `register_zstd` into the whole session.
void add_zstd_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::zstd

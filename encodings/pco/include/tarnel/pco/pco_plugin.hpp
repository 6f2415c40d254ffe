#pragma once
// The plug-in of the Pcodec encoding ("tarnel.pco"): metadata `PcoMetadata`,
// the buffers (every chunk's metadata, then every page) and at most one
// child, the validity; and the one routine that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/pco/pco.hpp"

namespace tarnel {
class EncodingTables;
}

namespace tarnel::pco {

struct PcoPlugin {
  using Encoding = Pco;
  static constexpr std::string_view name = "Pco";
  static constexpr size_t validity_slot = 0;

  // A window narrower than the unsliced rows has no place in the metadata:
  // writing it as if whole would bring back rows the array does not show,
  // so it is refused.
  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const PcoData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Pco>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                             std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                             const TarnelSession& session);
};

void register_pco(const EncodingTables& tables);

// Supplies `SessionPart::Pco`: `register_pco` into the whole session.
void add_pco_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::pco

#pragma once
// The plug-in of the FSST encoding ("tarnel.fsst"): the metadata message
// `FSSTMetadata` (the integer types of the lengths and of the codes offsets),
// three buffers ("symbols", "symbol_lengths", "compressed_codes") and the
// children lengths, offsets and an optional validity. Nodes of the older
// form (two buffers; the codes as an offset-array child, then the lengths)
// are still read. And the one routine that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/proto/schema.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/fsst/fsst.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::fsst {

// Fields at 0 (u8) are not written, so an array of u8 lengths and offsets has empty metadata.
struct FSSTMetadata {
  int32_t uncompressed_lengths_ptype = 0;
  int32_t codes_offsets_ptype = 0;
  TARNEL_PROTO_MESSAGE(FSSTMetadata);
};

struct FSSTPlugin {
  using Encoding = FSST;
  static constexpr std::string_view name = "FSST";
  static constexpr size_t validity_slot = 2;

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const FSSTData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<FSST>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

// Adds the plug-in, the execute-parent kernels (cast, compare, filter, take
// through a dictionary, LIKE, byte length) and the row-fetch hook.
void register_fsst(const EncodingTables& tables);

// Supplies `SessionPart::Fsst`: `register_fsst` into the whole session.
void add_fsst_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::fsst

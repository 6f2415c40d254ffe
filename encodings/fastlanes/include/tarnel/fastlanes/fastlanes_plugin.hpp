#pragma once
// The plug-ins of the FastLanes encodings and the routines that register
// them: one per encoding, and the family's session part.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/fastlanes/bitpacked_plugin.hpp"
#include "tarnel/fastlanes/delta.hpp"
#include "tarnel/fastlanes/for.hpp"
#include "tarnel/fastlanes/rle.hpp"

namespace tarnel {
class EncodingTables;
}

namespace tarnel::fastlanes {

// "fastlanes.for": the reference as a scalar value message, no buffers, one
// child (the encoded distances, of the node's type and length).
struct FoRPlugin {
  using Encoding = FoR;
  static constexpr std::string_view name = "FoR";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const FoRData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<FoR>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                             std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                             const TarnelSession& session);
};

// "fastlanes.rle": `RLEMetadata` (the children's lengths and types, the
// offset), no buffers, three children (values, indices, values_idx_offsets).
struct RLEMetadata {
  uint64_t values_len = 0;
  uint64_t indices_len = 0;
  int32_t indices_ptype = 0;
  uint64_t values_idx_offsets_len = 0;
  int32_t values_idx_offsets_ptype = 0;
  uint64_t offset = 0;
  TARNEL_PROTO_MESSAGE(RLEMetadata);
};

struct RLEPlugin {
  using Encoding = RLE;
  static constexpr std::string_view name = "RLE";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const RLEData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<RLE>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                             std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                             const TarnelSession& session);
};

// "fastlanes.delta": `DeltaMetadata` (the deltas' length, the offset), no
// buffers, two children (bases, deltas); a float node is refused.
struct DeltaMetadata {
  uint64_t deltas_len = 0;
  uint32_t offset = 0;
  TARNEL_PROTO_MESSAGE(DeltaMetadata);
};

struct DeltaPlugin {
  using Encoding = Delta;
  static constexpr std::string_view name = "Delta";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const DeltaData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<Delta>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                               std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                               const TarnelSession& session);
};

// Plug-in, kernels, rules, aggregate and row fetch of "fastlanes.bitpacked".
void register_bitpacked(const EncodingTables& tables);
// Plug-in and kernels (compare, take) of "fastlanes.for".
void register_for(const EncodingTables& tables);

// Plug-in of "fastlanes.delta".
void register_delta(const EncodingTables& tables);
// Plug-in and slice kernel of "fastlanes.rle".
void register_rle(const EncodingTables& tables);

// Supplies `SessionPart::FastLanes`: every FastLanes encoding into the whole session.
void add_fastlanes_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::fastlanes

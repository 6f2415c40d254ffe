#pragma once
// The plug-ins of the ALP family and its one registration routine.
//
// "tarnel.alp": metadata `ALPMetadata` (1 exp_e, 2 exp_f, 3 the patches'
// `PatchesMetadata`), no buffers, children in slot order ("encoded", then
// with patches "patch_indices", "patch_values" and, when the patches carry
// them, "patch_chunk_offsets").
//
// "tarnel.alprd": metadata `ALPRDMetadata` (1 right_bit_width, 2 dict_len,
// 3 dict packed, 4 left_parts_ptype, 5 patches), no buffers, children
// "left_parts", "right_parts" and with patches "patch_indices" and
// "patch_values".

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/proto/schema.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel {
class EncodingTables;
}

namespace tarnel::alp {

struct ALPMetadata {
  uint32_t exp_e = 0;
  uint32_t exp_f = 0;
  std::optional<PatchesMetadata> patches{};
  TARNEL_PROTO_MESSAGE(ALPMetadata);
};

struct ALPPatchedPlugin;

// The standard table: a rebuilt array keeps its patches.
struct ALPPlugin {
  using Encoding = ALP;
  using PatchedVariant = ALPPatchedPlugin;
  static constexpr std::string_view name = "ALP";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ALPData& data, const ArrayRef& array);
  // Decodes the metadata, fetches the children with the types and lengths it
  // describes and builds the patches with their checks; the array's own
  // invariants are checked by the validated wrap that follows.
  static TarnelResult<ArrayParts<ALP>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                             std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                             const TarnelSession& session);
};

// The table a session registers while its experimental patched array is on:
// a rebuilt array with patches comes back as a "tarnel.patched" array around
// the ALP array without them.
struct ALPPatchedPlugin : ALPPlugin {
  using StandardVariant = ALPPlugin;

  static TarnelResult<ArrayRef> deserialize(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                            std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                            const TarnelSession& session);
  // "tarnel.alp" and "tarnel.patched".
  static bool is(Id id);
};

struct ALPRDMetadata {
  uint32_t right_bit_width = 0;
  uint32_t dict_len = 0;
  std::vector<uint32_t> dict{};
  int32_t left_parts_ptype = 0;
  std::optional<PatchesMetadata> patches{};
  TARNEL_PROTO_MESSAGE(ALPRDMetadata);
};

struct ALPRDPlugin {
  using Encoding = ALPRD;
  static constexpr std::string_view name = "ALPRD";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const ALPRDData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<ALPRD>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                               std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                               const TarnelSession& session);
};

// Adds both plug-ins, the execute-parent kernels (compare, filter, mask,
// slice and take over ALP; slice, filter and take over ALP-RD), the NaN count
// of ALP arrays and the row fetch of ALP nodes.
void register_alp(const EncodingTables& tables);

// Supplies `SessionPart::Alp`: `register_alp` into the whole session.
void add_alp_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::alp

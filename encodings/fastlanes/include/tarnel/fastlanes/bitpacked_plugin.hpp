#pragma once
// The plug-in of the bit-packed encoding: the metadata message
// `BitPackedMetadata` (bit width, offset, the patches' description), one
// buffer ("packed") and the children: patch indices, patch values and chunk
// offsets when there are patches, then the optional validity.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/proto/schema.hpp>

#include "tarnel/fastlanes/bitpacked.hpp"

namespace tarnel::fastlanes {

struct BitPackedMetadata {
  uint32_t bit_width = 0;  // must fit in 8 bits
  uint32_t offset = 0;     // must fit in 16 bits
  std::optional<PatchesMetadata> patches{};
  TARNEL_PROTO_MESSAGE(BitPackedMetadata);
};

struct BitPackedPatchedPlugin;

// The standard table: a rebuilt array keeps its patches.
struct BitPackedPlugin {
  using Encoding = BitPacked;
  using PatchedVariant = BitPackedPatchedPlugin;
  static constexpr std::string_view name = "BitPacked";
  static constexpr size_t validity_slot = 3;

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const BitPackedData& data, const ArrayRef& array);
  static TarnelResult<ArrayParts<BitPacked>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                                   std::span<const BufferHandle> buffers,
                                                   const ArrayChildren& children, const TarnelSession& session);
};

// The table a session registers while its experimental patched array is on:
// a rebuilt array with patches comes back as a "tarnel.patched" array around
// the bit-packed array without them.
struct BitPackedPatchedPlugin : BitPackedPlugin {
  using StandardVariant = BitPackedPlugin;

  static TarnelResult<ArrayRef> deserialize(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                            std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                            const TarnelSession& session);
  // "fastlanes.bitpacked" and "tarnel.patched".
  static bool is(Id id);
};

}  // namespace tarnel::fastlanes

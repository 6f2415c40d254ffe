#pragma once
// The plug-in of the chunked encoding: no metadata; child 0 the chunk offsets, then the chunks.

#include "tarnel/array/array/plugin.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"

namespace tarnel {

struct ChunkedPlugin {
  using Encoding = Chunked;
  static constexpr std::string_view name = "Chunked";

  static TarnelResult<ArrayParts<Chunked>> build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                              std::span<const BufferHandle> buffers, const ArrayChildren& children,
                                              const TarnelSession& session);
};

class EncodingTables;

// Adds the chunked encoding's plug-in, kernels, rules and aggregate kernels.
void register_chunked(const EncodingTables& tables);

}  // namespace tarnel
